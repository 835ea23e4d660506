#pragma once
// The lens correction's resampling of one row, included by two translation units: the one for
// every x86-64 processor and one built for AVX2, which takes two rows at a time. Both do the
// same products and sums in the same order (no fused multiply-add), so they give the same
// samples; the program takes the second where the processor has AVX2.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

// The three colour planes of the recorded picture as the resampling reads them. Their rows may
// be a ring: row r lies at (r & maske), and the ring's first three rows are repeated after its
// end, so that any four rows in a row lie one after the other.
struct Ebenen {
  const float* d[3];  // red, green, blue
  int breite, hoehe, maske;
};

// The grid of lensfun's answers has a node every RASTER pixels.
inline constexpr int OBJEKTIV_RASTER = 16;

// One row of the corrected picture, RGB, from the source positions at its column nodes (six
// per node: x and y of red, green and blue). In the AVX2 build of the resampling.
void _zeile_abtasten_avx2(const float* knoten, const Ebenen& ebenen, float* z);

namespace abtasten {
namespace {

// Positions are taken to 1/64 pixel; the Catmull-Rom weights of each step come from a table.
constexpr int PHASEN = 64;
struct Gewichte {
  alignas(16) float w[PHASEN][4];
};
constexpr Gewichte gewichte_berechnen() {
  Gewichte g{};
  for (int k = 0; k < PHASEN; ++k) {
    const float t = static_cast<float>(k) / PHASEN, t2 = t * t, t3 = t2 * t;
    g.w[k][0] = 0.5f * (-t3 + 2.0f * t2 - t);
    g.w[k][1] = 0.5f * (3.0f * t3 - 5.0f * t2) + 1.0f;
    g.w[k][2] = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
    g.w[k][3] = 0.5f * (t3 - t2);
  }
  return g;
}
constexpr Gewichte GEWICHTE = gewichte_berechnen();

// One colour plane, sampled bicubically. Light is never negative: the kernel's undershoot
// beside a bright edge is cut off.
class Ebene {
 public:
  Ebene(const float* daten, int breite, int hoehe, int maske)
      : d_(daten), b_(breite), h_(hoehe), maske_(maske) {}

  // At (gx, gy) in 1/64 pixel, all four rows and columns of the kernel inside the picture.
  // Rows 0 and 2, and 1 and 3, are summed first, in either form.
  [[gnu::always_inline]] float innen(int gx, int gy) const {
    const int x0 = (gx >> 6) - 1, y0 = (gy >> 6) - 1;  // PHASEN = 2^6
    const float* wx = GEWICHTE.w[gx & (PHASEN - 1)];
    const float* wy = GEWICHTE.w[gy & (PHASEN - 1)];
    const float* p = d_ + static_cast<std::ptrdiff_t>(y0 & maske_) * b_ + x0;
    const std::ptrdiff_t z = b_;
#if defined(__AVX2__)
    const __m256 r01 = _mm256_loadu2_m128(p + z, p), r23 = _mm256_loadu2_m128(p + 3 * z, p + 2 * z);
    const __m256 w01 = _mm256_setr_m128(_mm_set1_ps(wy[0]), _mm_set1_ps(wy[1]));
    const __m256 w23 = _mm256_setr_m128(_mm_set1_ps(wy[2]), _mm_set1_ps(wy[3]));
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(r01, w01), _mm256_mul_ps(r23, w23));
    __m128 v = _mm_mul_ps(_mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1)), _mm_load_ps(wx));
#elif defined(__SSE2__)
    const __m128 v02 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(wy[0])),
                                  _mm_mul_ps(_mm_loadu_ps(p + 2 * z), _mm_set1_ps(wy[2])));
    const __m128 v13 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p + z), _mm_set1_ps(wy[1])),
                                  _mm_mul_ps(_mm_loadu_ps(p + 3 * z), _mm_set1_ps(wy[3])));
    __m128 v = _mm_mul_ps(_mm_add_ps(v02, v13), _mm_load_ps(wx));
#endif
#if defined(__SSE2__)
    v = _mm_add_ps(v, _mm_movehl_ps(v, v));
    v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 1));
    return std::max(_mm_cvtss_f32(v), 0.0f);
#else
    float s[4];
    for (int i = 0; i < 4; ++i)
      s[i] = ((p[i] * wy[0] + p[2 * z + i] * wy[2]) + (p[z + i] * wy[1] + p[3 * z + i] * wy[3])) * wx[i];
    return std::max((s[0] + s[2]) + (s[1] + s[3]), 0.0f);
#endif
  }

  // At (x, y) anywhere: positions outside the picture count as its border.
  float abtasten(float x, float y) const {
    // In steps of 1/64, rounded; the offset keeps the number positive, so that the conversion
    // rounds down.
    constexpr float VERSATZ = 8.0f * PHASEN;
    const int gx = static_cast<int>(std::clamp(x, -4.0f, static_cast<float>(b_) + 4.0f) * PHASEN + (VERSATZ + 0.5f)) -
                   static_cast<int>(VERSATZ);
    const int gy = static_cast<int>(std::clamp(y, -4.0f, static_cast<float>(h_) + 4.0f) * PHASEN + (VERSATZ + 0.5f)) -
                   static_cast<int>(VERSATZ);
    const int x0 = (gx >> 6) - 1, y0 = (gy >> 6) - 1;
    if (x0 >= 0 && y0 >= 0 && x0 + 3 < b_ && y0 + 3 < h_) return innen(gx, gy);
    const float* wx = GEWICHTE.w[gx & (PHASEN - 1)];
    const float* wy = GEWICHTE.w[gy & (PHASEN - 1)];
    const float* r[4];
    for (int j = 0; j < 4; ++j)
      r[j] = d_ + static_cast<std::ptrdiff_t>(std::clamp(y0 + j, 0, h_ - 1) & maske_) * b_;
    float s[4];
    for (int i = 0; i < 4; ++i) {
      const int sp = std::clamp(x0 + i, 0, b_ - 1);
      s[i] = ((r[0][sp] * wy[0] + r[2][sp] * wy[2]) + (r[1][sp] * wy[1] + r[3][sp] * wy[3])) * wx[i];
    }
    return std::max((s[0] + s[2]) + (s[1] + s[3]), 0.0f);
  }

  // Whether every position between a and b (x, y) keeps the kernel inside the picture.
  bool innen(const float* a, const float* b) const {
    return std::min(a[0], b[0]) >= 1.0f && std::max(a[0], b[0]) <= static_cast<float>(b_) - 2.1f &&
           std::min(a[1], b[1]) >= 1.0f && std::max(a[1], b[1]) <= static_cast<float>(h_) - 2.1f;
  }

 private:
  const float* d_;
  int b_, h_, maske_;
};

// One row of the corrected picture, cell by cell. Where a cell keeps the kernel inside the
// picture, the positions step along in fixed point (1/65536 pixel, rounded to the table's 1/64
// by the offset); elsewhere each pixel takes the border into account.
[[gnu::always_inline]] inline void zeile(const float* knoten, const Ebenen& quelle, float* z) {
  const Ebene ebenen[3] = {{quelle.d[0], quelle.breite, quelle.hoehe, quelle.maske},
                           {quelle.d[1], quelle.breite, quelle.hoehe, quelle.maske},
                           {quelle.d[2], quelle.breite, quelle.hoehe, quelle.maske}};
  constexpr int R = OBJEKTIV_RASTER;
  for (int a = 0; a < quelle.breite; a += R) {
    const float* l = knoten + static_cast<std::size_t>(a / R) * 6;
    const float* r = l + 6;
    const int ende = std::min(a + R, quelle.breite);
    if (ebenen[0].innen(l, r) && ebenen[1].innen(l + 2, r + 2) && ebenen[2].innen(l + 4, r + 4)) {
      std::int32_t ort[6], schritt[6];
      // Rounded to the nearest step (the positions here are at least 1).
      auto fest = [](float v) { return static_cast<std::int32_t>(v + (v >= 0.0f ? 0.5f : -0.5f)); };
      for (int k = 0; k < 6; ++k) {
        ort[k] = fest(l[k] * 65536.0f) + 512;
        schritt[k] = fest((r[k] - l[k]) * (65536.0f / R));
      }
      for (int x = a; x < ende; ++x) {
        for (int c = 0; c < 3; ++c) z[3 * x + c] = ebenen[c].innen(ort[2 * c] >> 10, ort[2 * c + 1] >> 10);
        for (int k = 0; k < 6; ++k) ort[k] += schritt[k];
      }
    } else {
      float o[6], schritt[6];
      for (int k = 0; k < 6; ++k) o[k] = l[k], schritt[k] = (r[k] - l[k]) / R;
      for (int x = a; x < ende; ++x) {
        for (int c = 0; c < 3; ++c) z[3 * x + c] = ebenen[c].abtasten(o[2 * c], o[2 * c + 1]);
        for (int k = 0; k < 6; ++k) o[k] += schritt[k];
      }
    }
  }
}

}  // namespace
}  // namespace abtasten
}  // namespace quorvel
