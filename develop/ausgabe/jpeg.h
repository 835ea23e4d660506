#pragma once
// JPEG encoding and decoding with libjpeg-turbo.

#include "develop/bilder.h"
#include "develop/bytes.h"
#include "develop/einstellungen.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// A baseline JPEG of the 8-bit RGB image: quality clamped to JPEG_QUALITAET, every component sampled
// 1×1 (4:4:4), optimised Huffman tables, the ICC profile in APP2 segments and the EXIF payload
// (beginning "Exif", 0, 0) as one APP1 segment, each when given. Throws std::runtime_error with
// libjpeg's message on failure.
// For an image whose rows become final while it is encoded, bereit is given: bereit(n) returns
// once rows [0, n) hold their final values, with the number of leading rows that do (at least n).
Bytes _jpg_bytes(const Srgb8Bild& srgb8, int qualitaet, const std::optional<Bytes>& icc,
                 const std::optional<Bytes>& exif, const std::function<int(int)>& bereit = {});

// A one-component (grayscale) baseline JPEG of breite × hoehe 8-bit samples at the given
// quality with optimised Huffman tables; no profile, no EXIF.
Bytes _jpg_grau_bytes(const std::uint8_t* pixel, int breite, int hoehe, int qualitaet);

// A JPEG decoded into 8-bit RGB, reduced by libjpeg's own scaling (to 1/2, 1/4 or 1/8) as far as
// its longer side stays at least mindest_kante. Throws std::runtime_error for a damaged or
// unsupported stream (CMYK), std::bad_alloc when the memory is not there.
Srgb8Bild _jpg_lesen(const std::uint8_t* daten, std::size_t n, int mindest_kante);

}  // namespace quorvel
