#include "develop/tonemap.h"

#include "develop/farbe.h"
#include "develop/perzentil.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

LinearBild tonemap_brillant(LinearBild lin, double staerke) {
  float* px = lin.daten.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(pixelzahl(lin));
  Puffer<float> y(static_cast<std::size_t>(n));
  float* yp = y.data();

  // Clip below at 0 and take the luminance in the same pass.
#pragma omp parallel for simd schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    float* p = px + 3 * i;
    p[0] = std::max(p[0], 0.0f);
    p[1] = std::max(p[1], 0.0f);
    p[2] = std::max(p[2], 0.0f);
    yp[i] = luminanz(p[0], p[1], p[2]);
  }

  // Exposure anchor: the median of the lit pixels goes to middle grey.
  const double med = Perzentil_ueber(y, 50.0, 1e-6f).value_or(0.18);
  const auto gain = static_cast<float>(std::clamp(0.18 / std::max(med, 1e-6), 0.0625, 16.0));
  const float s = static_cast<float>(std::clamp(staerke, 0.0, 1.0));

  if (s <= 0.0f) {
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(lin.daten.size());
#pragma omp parallel for simd schedule(static)
    for (std::ptrdiff_t i = 0; i < m; ++i) px[i] = std::clamp(px[i] * gain, 0.0f, 1.0f);
    return lin;
  }

#pragma omp parallel for simd schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) yp[i] *= gain;
  const auto w = static_cast<float>(std::max(1.0, Perzentil(y, 99.9)));
  const float w2 = w * w;

#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float yv = yp[i];
    const float yt = yv * (1.0f + yv / w2) / (1.0f + yv);
    const float blend = std::clamp(1.0f - yt / 0.18f, 0.0f, 1.0f) * 0.5f;
    // Above middle grey blend is 0 and the lift drops out exactly, so its pow is skipped there.
    float yo = yt;
    if (blend > 0.0f) {
      const float lift = potenz(std::clamp(yt, 1e-6f, 1.0f), 0.85f);
      yo = yt * (1.0f - blend) + lift * blend;
    }
    const float yz = yv * (1.0f - s) + yo * s;
    const float ratio = (yz + 1e-7f) / (yv + 1e-7f);
    float* p = px + 3 * i;
    p[0] = std::clamp(p[0] * gain * ratio, 0.0f, 1.0f);
    p[1] = std::clamp(p[1] * gain * ratio, 0.0f, 1.0f);
    p[2] = std::clamp(p[2] * gain * ratio, 0.0f, 1.0f);
  }
  return lin;
}

}  // namespace quorvel
