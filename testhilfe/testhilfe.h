#pragma once
// Shared helpers of the test binaries: the raw test files, temporary folders, decoding JPEGs
// back and running the real program.

#include "develop/bytes.h"
#include "texte/utf8.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::test {

using Bytes = ::quorvel::Bytes;

// The folder of real and synthetic NEF files; empty when it is not there.
std::filesystem::path rohdaten();
// A file in that folder.
std::filesystem::path rohdatei(const std::string& name);

// Skips the current test with the reason when the raw test files are absent.
#define QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN()                                          \
  do {                                                                                  \
    if (::quorvel::test::rohdaten().empty())                                            \
      GTEST_SKIP() << "raw test files not found at " QUORVEL_ROHDATEN_DIR;              \
  } while (0)

// The environment of a command-line run with English texts and no display.
inline const std::vector<std::string> OHNE_ANZEIGE_EN = {
    "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANG=en_US.UTF-8"};

// A fresh temporary folder, removed with everything in it at the end of the scope.
class TempOrdner {
 public:
  TempOrdner();
  ~TempOrdner();
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;
  const std::filesystem::path& pfad() const { return pfad_; }
  // name in UTF-8.
  std::filesystem::path operator/(const std::string& name) const { return pfad_ / utf8_pfad(name); }

 private:
  std::filesystem::path pfad_;
};

// Every file name in a folder, sorted.
std::vector<std::string> dateien_in(const std::filesystem::path& ordner);

std::vector<std::uint8_t> datei_lesen(const std::filesystem::path& pfad);
void datei_schreiben(const std::filesystem::path& pfad, const std::vector<std::uint8_t>& bytes);

// A JPEG decoded back by libjpeg, with what the tests look at.
struct Dekodiert {
  int breite = 0, hoehe = 0, komponenten = 0;
  std::vector<std::uint8_t> pixel;                  // row by row, komponenten per pixel
  std::vector<std::pair<int, int>> abtastung;       // (h, v) sampling factor per component
  std::vector<std::vector<std::uint16_t>> quanttabellen;  // the tables in use, zig-zag order
  std::vector<std::vector<std::uint8_t>> app1;      // payloads of the APP1 segments
  std::vector<std::uint8_t> icc;                    // the ICC profile, empty when none
};
// Throws std::runtime_error when the bytes are not a decodable JPEG.
Dekodiert jpeg_dekodieren(const std::vector<std::uint8_t>& bytes);

// Runs the quorvel binary with the arguments (each passed as one word, no shell); standard
// output and standard error captured, and the exit status.
struct Lauf {
  int status = -1;
  std::string aus, fehler;
};
// With als_nobody (only when running as root) the program runs as the unprivileged user
// "nobody", so that permissions apply to it.
Lauf quorvel_starten(const std::vector<std::string>& argumente,
                     const std::vector<std::string>& umgebung = {}, bool als_nobody = false);
// The same for any program; umgebung entries "NAME=value" set, "NAME" alone removes.
Lauf programm_starten(const std::string& programm, const std::vector<std::string>& argumente,
                      const std::vector<std::string>& umgebung = {}, bool als_nobody = false);
// Whether the tests run as root (permissions do not stop root).
bool ist_root();
constexpr unsigned NOBODY = 65534;

// Sets tag in a big-endian NEF (the D1 container) to wert, in IFD0 (tiefe 0) or the raw sub-IFD
// (tiefe 1); with neuer_tag the entry gets that tag number instead, which removes the tag for
// any reader. Throws std::runtime_error when the tag is not there.
void tiff_eintrag_setzen(Bytes& nef, int tiefe, std::uint16_t tag, std::uint32_t wert,
                         std::uint16_t neuer_tag = 0);

// The position of tag's 12-byte entry in a big-endian NEF, in IFD0 (tiefe 0) or the raw
// sub-IFD (tiefe 1). Throws std::runtime_error when the tag is not there.
std::size_t tiff_eintrag_finden(const Bytes& nef, int tiefe, std::uint16_t tag);

// The position of a maker note entry's 12 bytes in a big-endian NEF of the D1's layout (the
// maker note a plain IFD, its offsets from the file's start). Throws std::runtime_error when
// the tag is not there.
std::size_t makernote_eintrag_finden(const Bytes& nef, std::uint16_t tag);

// Makes a NEF with the generator (tests that need sizes the data folder lacks); false when the
// generator is not there. On Windows, where the generator cannot run, the file that the Linux
// tests made with the same arguments is taken instead, when there is one.
bool nef_erzeugen(const std::filesystem::path& ziel, const std::vector<std::string>& argumente);

// Re-encodes a generated NEF with Nikon's lossless compression (bits 12 or 14, black level in
// the maker note), as Z bodies record "Lossless compressed"; false when the tool is not there
// (on Windows: the Linux tests' file of the same making, as above).
bool nef_verlustfrei(const std::filesystem::path& quelle, const std::filesystem::path& ziel,
                     int bits, int schwarz);

}  // namespace quorvel::test
