// The colour step's pixels built for AVX2 (see farbschritt_simd.h).

#include "develop/dekodieren/farbschritt_simd.h"

namespace quorvel {

void _farbschritt_avx2(const Farbschritt& f, std::uint16_t (*bild)[4], std::ptrdiff_t n) noexcept {
  const std::ptrdiff_t i = farbschritt_simd::mehrere(f, bild, n);
  farbschritt_simd::einzeln(f, bild, i, n);
}

}  // namespace quorvel
