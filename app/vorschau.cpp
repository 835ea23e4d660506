/*
 * Loads pictures for the window into plain RGB buffers: a raw file's preview, or a finished JPEG
 * with its gain map. Both loaders turn exceptions into empty results, and Hintergrund passes its
 * tasks on to a Lader.
 */
#include "app/vorschau.h"

#include "develop/ausgabe/jpeg.h"
#include "develop/dekodieren/vorschau.h"
#include "motor/faeden.h"
#include "texte/utf8.h"
#include "ultrahdr/bytes.h"

#include <fstream>
#include <iterator>
#include <limits>

namespace quorvel {

namespace {

Vorschaubild kopie(const Srgb8Bild& b) {
  Vorschaubild v;
  v.breite = b.breite;
  v.hoehe = b.hoehe;
  v.rgb.assign(b.daten.begin(), b.daten.end());
  return v;
}

}  // namespace

Hintergrund::Hintergrund(int faeden) : lader_(std::make_unique<Lader>(faeden)) {}
// Defined here because the header only forward-declares Lader, and unique_ptr needs the complete
// type to delete it.
Hintergrund::~Hintergrund() = default;
void Hintergrund::auftrag(std::function<void()> f) { lader_->auftrag(std::move(f)); }
void Hintergrund::leeren() { lader_->leeren(); }
void Hintergrund::warten() { lader_->warten(); }

Vorschaubild vorschau(const std::string& pfad, int kante) noexcept {
  try {
    opencv_vorbereiten();  // its parallel work on this thread's OpenMP team
    return kopie(vorschau_laden(utf8_pfad(pfad), kante));
  } catch (...) {
    return {};
  }
}

Ausgabebild ausgabe_laden(const std::string& pfad) noexcept {
  Ausgabebild a;
  try {
    std::ifstream datei(utf8_pfad(pfad), std::ios::binary);
    if (!datei) return a;
    const Bytes bytes{std::istreambuf_iterator<char>(datei), std::istreambuf_iterator<char>()};
    if (bytes.empty()) return a;
    constexpr int GANZ = std::numeric_limits<int>::max();
    a.bild = kopie(_jpg_lesen(bytes.data(), bytes.size(), GANZ));
    // An Ultra HDR file's gain map is the second JPEG, right after the first one's end.
    const auto ende = jpeg_ende(bytes, 0);
    // With *ende at 1000 the file needs at least 1003 bytes, so both bytes of the start marker FF
    // D8 can be read; other trailing data is ignored.
    if (ende && *ende + 2 < bytes.size() && bytes[*ende] == 0xFF && bytes[*ende + 1] == 0xD8)
      a.gainmap = kopie(_jpg_lesen(bytes.data() + *ende, bytes.size() - *ende, GANZ));
  } catch (...) {
    // An empty picture means the first decode failed; otherwise the picture stays and only the
    // gain map is dropped.
    if (a.bild.rgb.empty()) a = {};
    else a.gainmap = {};
  }
  return a;
}

}  // namespace quorvel
