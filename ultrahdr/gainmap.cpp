#include "ultrahdr/gainmap.h"

#include "develop/ausgabe/groesse.h"
#include "develop/farbe/farbe.h"
#include "develop/farbe/perzentil.h"
#include "texte/texte.h"
#include "ultrahdr/zusammensetzen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace quorvel {

namespace {

// Luminance of every pixel, clipped below at 0 and, with oben, above at 1.
Puffer<float> luminanz_geklippt(const LinearBild& lin, bool oben) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(pixelzahl(lin));
  Puffer<float> y(static_cast<std::size_t>(n));
  const float* p = lin.daten.data();
  float* yp = y.data();
  const float grenze = oben ? 1.0f : std::numeric_limits<float>::infinity();
#pragma omp parallel for simd schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i)
    yp[i] = std::clamp(luminanz(p[3 * i], p[3 * i + 1], p[3 * i + 2]), 0.0f, grenze);
  return y;
}

// Luminance of every pixel of an 8-bit sRGB picture in linear light, clipped to 0…1: the
// values luminanz_geklippt gives for the decoded picture.
Puffer<float> luminanz_geklippt(const Srgb8Bild& bild) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(pixelzahl(bild));
  Puffer<float> y(static_cast<std::size_t>(n));
  const std::array<float, 256>& t = srgb8_linear_tabelle();
  const std::uint8_t* p = bild.daten.data();
  float* yp = y.data();
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i)
    yp[i] = std::clamp(luminanz(t[p[3 * i]], t[p[3 * i + 1]], t[p[3 * i + 2]]), 0.0f, 1.0f);
  return y;
}

// The map from the luminance of both sides; yh becomes the map.
Gainmap gainmap_aus_luminanz(Puffer<float> yh, const Puffer<float>& ys, int breite, int hoehe,
                             double max_ev) {
  // Align in the shadows and midtones, where the SDR roll-off does not act yet.
  const double m_h = Perzentil_ueber(yh, 25.0, 1e-6f).value_or(0.18);
  const double m_s = Perzentil_ueber(ys, 25.0, 1e-6f).value_or(0.18);
  const auto faktor = static_cast<float>(m_s / std::max(m_h, 1e-6));
  const auto eps = static_cast<float>(EPS_OFFSET);

  // yh becomes the gain in place.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(yh.size());
  float* g = yh.data();
  const float* s = ys.data();
  // Piece by piece: the ratios, then their log2 in one go.
  constexpr std::ptrdiff_t STUECK = 4096;
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t a = 0; a < n; a += STUECK) {
    const std::ptrdiff_t e = std::min(n, a + STUECK);
    for (std::ptrdiff_t i = a; i < e; ++i) g[i] = (g[i] * faktor + eps) / (s[i] + eps);
    logarithmen2(g + a, g + a, e - a);
  }

  Gainmap ergebnis;
  ergebnis.g_min = 0.0;
  ergebnis.g_max = n == 0 ? 0.25 : std::clamp(Perzentil(yh, 99.5), 0.25, max_ev);
  const auto spanne = static_cast<float>(std::max(ergebnis.g_max - ergebnis.g_min, 1e-6));
  const auto g_min = static_cast<float>(ergebnis.g_min);
#pragma omp parallel for simd schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) g[i] = std::clamp((g[i] - g_min) / spanne, 0.0f, 1.0f);

  ergebnis.karte.breite = breite;
  ergebnis.karte.hoehe = hoehe;
  ergebnis.karte.daten = std::move(yh);
  return ergebnis;
}

}  // namespace

Gainmap gainmap_berechnen(const LinearBild& hdr_lin, const LinearBild& sdr_lin, double max_ev) {
  if (hdr_lin.breite != sdr_lin.breite || hdr_lin.hoehe != sdr_lin.hoehe)
    throw std::runtime_error(T("gainmap_groessen"));
  return gainmap_aus_luminanz(luminanz_geklippt(hdr_lin, false), luminanz_geklippt(sdr_lin, true),
                              hdr_lin.breite, hdr_lin.hoehe, max_ev);
}

Gainmap gainmap_berechnen(const LinearBild& hdr_lin, const Srgb8Bild& sdr8, double max_ev) {
  if (hdr_lin.breite != sdr8.breite || hdr_lin.hoehe != sdr8.hoehe)
    throw std::runtime_error(T("gainmap_groessen"));
  return gainmap_aus_luminanz(luminanz_geklippt(hdr_lin, false), luminanz_geklippt(sdr8),
                              hdr_lin.breite, hdr_lin.hoehe, max_ev);
}

}  // namespace quorvel
