#pragma once
// Our own colour data for Nikon bodies, so that every body gets the same colours whichever
// LibRaw release is installed.

#include <array>
#include <string_view>

namespace quorvel {

struct NikonFarbmatrix {
  const char* modell;                  // the EXIF model without "NIKON "; a prefix
  std::array<short, 9> xyz_zu_kamera;  // XYZ (D65) → camera RGB, times 10000, row by row
};

// The matrix for a body by its EXIF model ("NIKON Z6_3", or LibRaw's "Z6_3"): the first entry
// whose name starts the model with "NIKON " taken off, letter case ignored; null when none does.
const NikonFarbmatrix* nikon_farbmatrix(std::string_view exif_modell);

}  // namespace quorvel
