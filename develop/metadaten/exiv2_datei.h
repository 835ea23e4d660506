#pragma once
// Opening a file with Exiv2 by its path (included only by .cpp files that use Exiv2).

#include <exiv2/exiv2.hpp>

#include <filesystem>

namespace quorvel {

// Exiv2's open for a path in any script: on Windows through the wide-character call (Exiv2
// built with EXV_UNICODE_PATH), since an ANSI name could not hold most. Throws Exiv2::Error when
// the file cannot be opened.
inline auto exiv2_oeffnen(const std::filesystem::path& pfad) {
#if defined(_WIN32)
  return Exiv2::ImageFactory::open(pfad.wstring());
#else
  return Exiv2::ImageFactory::open(pfad.string());
#endif
}

}  // namespace quorvel
