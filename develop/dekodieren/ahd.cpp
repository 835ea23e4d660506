#include "develop/dekodieren/ahd.h"

#include "develop/dekodieren/ahd_zeilen.h"
#include "develop/prozessor.h"
#include "develop/team.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

namespace {

using ahd_zeilen::farbe;

// Output rows a thread takes at a time. Each share first works through the five rows above it
// that its neighbourhoods reach into, so shares are not made too small.
constexpr int ANTEIL = 96;

}  // namespace

bool ahd_bayer(unsigned filters) {
  for (int z = 0; z < 8; ++z) {
    const int a = farbe(filters, z, 0), b = farbe(filters, z, 1);
    if ((a == 1) == (b == 1)) return false;  // one green in every pair
    const int andere = a == 1 ? b : a;
    if (andere != 0 && andere != 2) return false;
    // The rows alternate: green moves by one, red and blue take turns.
    const int na = farbe(filters, z + 1, 0), nb = farbe(filters, z + 1, 1);
    if ((na == 1) == (a == 1) || (na == 1 ? nb : na) != 2 - andere) return false;
  }
  return true;
}

AhdTafeln ahd_tafeln(const float (*rgb_cam)[4], int farben) {
  // sRGB's primaries in XYZ and D65's white, as LibRaw holds them (double and float).
  static constexpr double XYZ_RGB[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                           {0.2126729, 0.7151522, 0.0721750},
                                           {0.0193339, 0.1191920, 0.9503041}};
  static constexpr float D65_WEISS[3] = {0.95047f, 1.0f, 1.08883f};
  // The quotient in double, the curve in float; the threshold compared in double.
  static const std::vector<float> kurve = [] {
    std::vector<float> k(0x10000);
    for (std::size_t i = 0; i < k.size(); ++i) {
      const float r = static_cast<float>(static_cast<double>(i) / 65535.0);
      k[i] = static_cast<double>(r) > 0.008856 ? std::pow(r, 1.f / 3.0f) : 7.787f * r + 16.f / 116.0f;
    }
    return k;
  }();
  AhdTafeln t;
  t.cbrt = kurve.data();
  // Each term in double, the sum kept in float.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < std::min(farben, 4); ++j) {
      t.xyz_cam[i][j] = 0;
      for (int k = 0; k < 3; ++k)
        t.xyz_cam[i][j] = static_cast<float>(static_cast<double>(t.xyz_cam[i][j]) +
                                             XYZ_RGB[i][k] * rgb_cam[k][j] / D65_WEISS[i]);
    }
  return t;
}

bool _ahd_avx2_da() {
#if defined(QUORVEL_AVX2_AHD)
  return mit_avx2();
#else
  return false;
#endif
}

void _ahd_interpolieren_mit(bool avx2, std::uint16_t (*bild)[4], int breite, int hoehe, unsigned filters,
                            const float* cbrt, const float (*xyz_cam)[4]) {
  if (breite < 11 || hoehe < 11) return;  // no pixel five from every edge
  const AhdAuftrag auftrag{bild, breite, filters, cbrt, xyz_cam};
  const int anteile = (hoehe - 10 + ANTEIL - 1) / ANTEIL;
  const int threads = openmp_team(anteile);
  const std::size_t je_faden = ahd_zeilen::zeilen_bytes(breite);
  // Taken here, where a failure can be thrown: not inside the parallel region.
  std::vector<char> speicher(je_faden * static_cast<std::size_t>(threads) + 64);
  char* anfang = speicher.data() + (64 - reinterpret_cast<std::uintptr_t>(speicher.data()) % 64) % 64;
  void (*rechnen)(const AhdAuftrag&, char*, int, int) = ahd_zeilen::anteil_rechnen;
#if defined(QUORVEL_AVX2_AHD)
  if (avx2 && mit_avx2()) rechnen = _ahd_anteil_avx2;
#else
  (void)avx2;
#endif
#pragma omp parallel num_threads(threads)
  {
    char* eigener = anfang + je_faden * static_cast<std::size_t>(omp_get_thread_num());
#pragma omp for schedule(dynamic)
    for (int i = 0; i < anteile; ++i) {
      const int a = 5 + i * ANTEIL;
      rechnen(auftrag, eigener, a, std::min(a + ANTEIL, hoehe - 5));
    }
  }
}

void ahd_interpolieren(std::uint16_t (*bild)[4], int breite, int hoehe, unsigned filters, const float* cbrt,
                       const float (*xyz_cam)[4]) {
  _ahd_interpolieren_mit(true, bild, breite, hoehe, filters, cbrt, xyz_cam);
}

}  // namespace quorvel
