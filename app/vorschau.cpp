#include "app/vorschau.h"

#include "develop/vorschau.h"
#include "texte/utf8.h"

namespace quorvel {

Vorschaubild vorschau(const std::string& pfad, int kante) noexcept {
  try {
    const Srgb8Bild b = vorschau_laden(utf8_pfad(pfad), kante);
    Vorschaubild v;
    v.breite = b.breite;
    v.hoehe = b.hoehe;
    v.rgb.assign(b.daten.begin(), b.daten.end());
    return v;
  } catch (...) {
    return {};
  }
}

}  // namespace quorvel
