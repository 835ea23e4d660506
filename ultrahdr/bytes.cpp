/*
 * Searches and walks raw JPEG bytes: a pattern search, the end of an image, and an image size out
 * of an MP index. lesen is the shared number reader; it yields nothing when the field would run
 * past the buffer, and its callers pass that on. Positions are indices into the whole buffer,
 * while offsets stored in the MP index count from its endian field.
 */
#include "ultrahdr/bytes.h"

#include <algorithm>

namespace quorvel {

namespace {

std::optional<std::uint32_t> lesen(const Bytes& b, std::size_t pos, int breite, bool klein) {
  // pos is tested first so that the unsigned subtraction cannot wrap.
  if (pos > b.size() || b.size() - pos < static_cast<std::size_t>(breite)) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < breite; ++i) {
    // Takes the most significant byte first in either order: the bytes 12 34 read little-endian
    // visit index 1, then 0, and give 0x3412.
    const std::size_t k = pos + static_cast<std::size_t>(klein ? breite - 1 - i : i);
    v = (v << 8) | b[k];
  }
  return v;
}

}  // namespace

std::optional<std::size_t> finden(const Bytes& b, std::string_view muster, std::size_t ab) {
  if (ab > b.size()) return std::nullopt;
  auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(ab), b.end(), muster.begin(),
                        muster.end(), [](std::uint8_t x, char y) {
                          return x == static_cast<std::uint8_t>(y);
                        });
  if (it == b.end()) return std::nullopt;
  return static_cast<std::size_t>(it - b.begin());
}

std::optional<std::size_t> jpeg_ende(const Bytes& b, std::size_t soi) {
  if (soi + 2 > b.size() || b[soi] != 0xFF || b[soi + 1] != 0xD8) return std::nullopt;
  std::size_t pos = soi + 2;
  while (pos + 1 < b.size()) {
    if (b[pos] != 0xFF) return std::nullopt;
    while (pos + 1 < b.size() && b[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (pos + 1 >= b.size()) return std::nullopt;
    const std::uint8_t marker = b[pos + 1];
    pos += 2;
    if (marker == 0xD9) return pos;                                     // EOI
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
    const auto laenge = lesen(b, pos, 2, false);
    // The length includes its own two bytes, so less than 2 is invalid, and adding it to pos lands
    // just past the segment.
    if (!laenge || *laenge < 2 || pos + *laenge > b.size()) return std::nullopt;
    pos += *laenge;
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
      while (pos + 1 < b.size() &&
             !(b[pos] == 0xFF && b[pos + 1] != 0x00 && (b[pos + 1] < 0xD0 || b[pos + 1] > 0xD7)))
        ++pos;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> mp_eintrag_groesse(const Bytes& b, std::size_t endian,
                                                std::size_t eintrag) {
  if (endian + 4 > b.size()) return std::nullopt;
  bool klein;
  if (b[endian] == 'I' && b[endian + 1] == 'I') klein = true;
  else if (b[endian] == 'M' && b[endian + 1] == 'M') klein = false;
  else return std::nullopt;
  const auto ifd = lesen(b, endian + 4, 4, klein);
  if (!ifd) return std::nullopt;
  const auto anzahl = lesen(b, endian + *ifd, 2, klein);
  if (!anzahl) return std::nullopt;
  for (std::uint32_t i = 0; i < *anzahl; ++i) {
    // An IFD is a two-byte count followed by 12-byte entries, so entry 2 starts 26 bytes after the
    // IFD.
    const std::size_t e = endian + *ifd + 2 + 12 * static_cast<std::size_t>(i);
    const auto tag = lesen(b, e, 2, klein);
    if (!tag) return std::nullopt;
    if (*tag != 0xB002) continue;
    // Tag, type and count fill the first 8 bytes; the last 4 hold the offset of the entry list.
    const auto liste = lesen(b, e + 8, 4, klein);
    if (!liste) return std::nullopt;
    // List entries are 16 bytes with the size at byte 4: for a list at 50, entry 1 has its size at
    // 70.
    return lesen(b, endian + *liste + 16 * eintrag + 4, 4, klein);
  }
  return std::nullopt;
}

}  // namespace quorvel
