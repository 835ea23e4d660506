#pragma once
// Developing a raw file with LibRaw into an upright linear image.

#include "develop/bilder.h"
#include "develop/hinweise.h"
#include "develop/metadaten/metadaten.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

// Develops the raw file at pfad (16 bit, linear, camera white balance, no auto-brightening,
// AHD, sRGB primaries) into an upright LinearBild with samples in 0…1. Throws
// std::runtime_error with the nef_fehler text when the file cannot be developed correctly, and
// std::bad_alloc when the memory is not there. The orientation notice goes to hinweise; the
// file's metadata, read once on the way, to metadaten (for the EXIF transfer); gelesen, when
// given, sees them as soon as they are read, before the decode. bilder, when given, is the
// store in place, whose caller may be finishing another file in an image of this file's size
// (see Bildspeicher::erwarten).
LinearBild nef_laden_linear(const std::filesystem::path& pfad, Hinweise* hinweise = nullptr,
                            NefMetadaten* metadaten = nullptr,
                            const std::function<void(const NefMetadaten&)>& gelesen = {},
                            Bildspeicher* bilder = nullptr);

// A developed picture: its floats, or the codes of its samples (where asked for and possible).
struct Entwickelt {
  LinearBild lin;
  Codebild codes;
};

// The same development as nef_laden_linear; where als_codes, given the file's metadata, asks
// for it, the picture comes as its codes (see Codebild) where the development can hand them
// over, its floats otherwise.
Entwickelt nef_entwickeln(const std::filesystem::path& pfad, Hinweise* hinweise = nullptr,
                          NefMetadaten* metadaten = nullptr,
                          const std::function<void(const NefMetadaten&)>& gelesen = {},
                          Bildspeicher* bilder = nullptr,
                          const std::function<bool(const NefMetadaten&)>& als_codes = {});

// LibRaw's 16-bit RGB samples (rows × columns × 3) as a linear image: each divided by 65535.
LinearBild aus_16bit(const std::uint16_t* samples, int breite, int hoehe);

// For the tests and the decoder's benchmark: a file's raw samples as LibRaw's unpack leaves them (its rows of the picture's
// height, raw_width samples each), Nikon's compressed data decoded by our decoder or by
// LibRaw's own; with LibRaw's return code, its data-error report and where its input stands.
struct Ausgepackt {
  int rueckgabe = 0;
  std::string datenfehler;
  std::vector<std::uint16_t> samples;
  std::int64_t lese_position = -1;
  bool eigener_dekoder = false;  // our decoder read the data (not LibRaw's, where it leaves them)
  double sekunden = 0;           // the unpack alone
};
Ausgepackt _rohdaten_auspacken(const std::filesystem::path& pfad, bool eigener_nikon_dekoder);

// The raw file's samples as its TIFF structure says (the largest picture it describes), without
// decoding it: what a conversion of the file will need in memory follows from it. 0 when that
// cannot be read.
std::size_t nef_bildpunkte(const std::filesystem::path& pfad) noexcept;

// LibRaw's version as "major.minor.patch".
std::string libraw_version();

}  // namespace quorvel
