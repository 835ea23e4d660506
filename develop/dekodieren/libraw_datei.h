#pragma once
// Opening a raw file with LibRaw and reading its orientation, shared by the decode and the
// preview (included only by their .cpp files).

#include <libraw/libraw.h>

#include <filesystem>
#include <optional>

namespace quorvel {

// LibRaw's open_file for a path in any script: on Windows through the wide-character call.
inline int oeffnen(LibRaw& raw, const std::filesystem::path& pfad) {
#if defined(_WIN32)
  return raw.open_file(pfad.wstring().c_str());
#else
  return raw.open_file(pfad.c_str());
#endif
}

// LibRaw maps an IFD0 orientation value v to its flip through this table at v & 7, so values
// outside 1…8 still turn or mirror the picture; they mean "normal".
inline bool flip_aus_ungueltiger_orientation(int flip, std::optional<long> orientation) {
  if (!orientation || (*orientation >= 1 && *orientation <= 8)) return false;
  return flip == "50132467"[static_cast<unsigned long>(*orientation) & 7] - '0';
}

// The EXIF orientation (1…8) that turns a picture as LibRaw's flip does.
inline int orientation_aus_flip(int flip) {
  constexpr int ORIENTATION[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return ORIENTATION[flip & 7];
}

}  // namespace quorvel
