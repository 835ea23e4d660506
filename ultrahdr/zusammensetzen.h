#pragma once
// Assembling an Ultra HDR JPEG: primary image and gain map with hdrgm XMP, ISO 21496-1 gain map
// metadata and a Multi-Picture Format index. Pure byte functions.

#include "develop/bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Offset added to both sides of the gain ratio (1/64), written as OffsetSDR and OffsetHDR.
inline constexpr double EPS_OFFSET = 0.015625;
// Placeholder for the gain map's offset in MP entry 2 until the file is put together.
inline constexpr std::uint32_t MPF_PLATZHALTER = 0xDEADBEEF;
// Fixed sizes of the segments inserted into the primary image.
inline constexpr std::size_t MPF_SEGMENT_LAENGE = 90;
inline constexpr std::size_t ISO_VERSION_SEGMENT_LAENGE = 36;  // length field 34

// The Ultra HDR file of primaer_jpg (the SDR picture) and gainmap_jpg (grayscale map of
// g_min…g_max stops). Throws std::runtime_error when an input is not a JPEG or the patched MPF
// offset does not verifiably point at the gain map.
Bytes ultrahdr_zusammensetzen(const Bytes& primaer_jpg, const Bytes& gainmap_jpg, double g_min,
                              double g_max);

// Writes the gain map's offset over the placeholder in MP entry 2, taking the gain map's start
// from the primary image's own structure; true when that start is the primary's length as MP
// entry 1 records it and FF D8 stands there. Changes datei only when it returns true.
bool mpf_offset_patchen(Bytes& datei);

// APP1 segment: FF E1, big-endian length, the XMP signature for JPEG, the XML text.
Bytes _xmp_segment(std::string_view xml);
// The primary image's XMP: hdrgm version and the container directory.
std::string xmp_primary(std::size_t gainmap_laenge);
// The gain map's XMP: the hdrgm parameters.
std::string xmp_gainmap(double g_min, double g_max);
// The 90-byte APP2 MPF segment with two MP entries; entry 2's offset is MPF_PLATZHALTER.
Bytes _mpf_segment(std::uint32_t primaer_laenge, std::uint32_t gainmap_laenge);
// APP2 ISO 21496-1 segment of the primary: the name and the version-only block.
Bytes _iso_segment_primaer();
// APP2 ISO 21496-1 segment of the gain map: name and full single-channel metadata for a map
// of g_min…g_max stops (see the builder for the fields).
Bytes _iso_segment_gainmap(double g_min, double g_max);

}  // namespace quorvel
