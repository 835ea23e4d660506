#pragma once
// Reading a raw file's TIFF structure with Exiv2: the orientation, the Nikon compression marks
// and the EXIF block of the output JPEG.

#include "develop/hinweise.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

// NEFCompression as recorded in the Nikon maker note tag 0x51 (Z bodies since the Z 9 keep it
// there as a 16-bit number at byte 10); nothing when the tag is absent or unreadable.
std::optional<int> _nikon_kompression_0x51(const std::filesystem::path& pfad) noexcept;

// IFD0 tag 274 of the raw file, 1…8; 1 when absent, out of range or unreadable. Never fails.
int _nef_orientation(const std::filesystem::path& pfad) noexcept;

// IFD0's orientation tag 274 as stored, whatever its value; nothing when absent or unreadable.
std::optional<long> _nef_orientation_roh(const std::filesystem::path& pfad) noexcept;

// The EXIF APP1 payload ("Exif", 0, 0, then a TIFF structure) for the output JPEG: IFD0's
// descriptive tags, orientation 1, the Exif IFD without the maker note, the GPS IFD; with
// groesse, the pixel dimensions set to (width, height). Nothing on any failure, with the
// notice exif_uebersprungen in hinweise.
std::optional<std::vector<std::uint8_t>> _exif_uebernehmen(
    const std::filesystem::path& nef_pfad, std::optional<std::pair<int, int>> groesse,
    Hinweise* hinweise = nullptr) noexcept;

}  // namespace quorvel
