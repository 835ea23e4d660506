#pragma once
// Writing and reading the fixed-width numbers and structures of JPEG segments.

#include "develop/bytes.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {


inline void put_be16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(Bytes& b, std::uint32_t v) {
  put_be16(b, static_cast<std::uint16_t>(v >> 16));
  put_be16(b, static_cast<std::uint16_t>(v));
}
inline void put_le16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_le32(Bytes& b, std::uint32_t v) {
  put_le16(b, static_cast<std::uint16_t>(v));
  put_le16(b, static_cast<std::uint16_t>(v >> 16));
}
inline void put_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void set_le32(Bytes& b, std::size_t pos, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Position of the first occurrence of muster at or after ab.
std::optional<std::size_t> finden(const Bytes& b, std::string_view muster, std::size_t ab);

// Position just past the EOI of the JPEG image whose SOI stands at soi, found by walking its
// marker segments and scanning its entropy-coded data; nothing when the structure is broken.
std::optional<std::size_t> jpeg_ende(const Bytes& b, std::size_t soi);

// The image size recorded in MP entry `eintrag` (0 = first) of the MP index whose endian field
// ("II*\0" or "MM\0*") stands at endian; nothing when the index cannot be read.
std::optional<std::uint32_t> mp_eintrag_groesse(const Bytes& b, std::size_t endian,
                                                std::size_t eintrag);

}  // namespace quorvel
