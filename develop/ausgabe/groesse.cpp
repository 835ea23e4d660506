#include "develop/ausgabe/groesse.h"

#include "develop/ausgabe/opencv_aufruf.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Rounds to the nearest integer, ties to even (the default floating-point rounding mode).
int runden(double x) {
  return static_cast<int>(std::nearbyint(x));
}

template <class Bild>
Bild skalierte_kopie(const Bild& bild, int ziel_b, int ziel_h) {
  if (bild.breite == ziel_b && bild.hoehe == ziel_h) return bild;
  constexpr int typ = CV_MAKETYPE(CV_32F, Bild::kanaele);
  // Our buffers wrapped without a copy; the destination is sized first so that OpenCV writes
  // into it instead of allocating its own.
  const cv::Mat quelle(bild.hoehe, bild.breite, typ, const_cast<float*>(bild.daten.data()));
  Bild out = bild_roh<Bild>(ziel_b, ziel_h);
  cv::Mat ziel(ziel_h, ziel_b, typ, out.daten.data());
  opencv_aufruf([&] { cv::resize(quelle, ziel, ziel.size(), 0, 0, cv::INTER_AREA); });
  return out;
}

template <class Bild>
Bild skaliert_oder_selbst(Bild bild, int ziel_b, int ziel_h) {
  if (bild.breite == ziel_b && bild.hoehe == ziel_h) return bild;
  return skalierte_kopie(bild, ziel_b, ziel_h);
}

}  // namespace

std::pair<int, int> zielgroesse(int breite, int hoehe, GroessenModus modus) {
  if (breite <= 0 || hoehe <= 0 || modus == GroessenModus::original)
    return {std::max(1, breite), std::max(1, hoehe)};
  const double b4k = ZIEL_4K.first, h4k = ZIEL_4K.second;
  double f = modus == GroessenModus::kante ? b4k / std::max(breite, hoehe) : std::min(b4k / breite, h4k / hoehe);
  f = std::min(1.0, f);
  return {std::max(1, runden(breite * f)), std::max(1, runden(hoehe * f))};
}

LinearBild linear_skalieren(LinearBild lin, int ziel_b, int ziel_h) {
  return skaliert_oder_selbst(std::move(lin), ziel_b, ziel_h);
}

LinearBild linear_skalieren_von(const LinearBild& lin, int ziel_b, int ziel_h) {
  return skalierte_kopie(lin, ziel_b, ziel_h);
}

Kanalbild kanal_skalieren(Kanalbild bild, int ziel_b, int ziel_h) {
  return skaliert_oder_selbst(std::move(bild), ziel_b, ziel_h);
}

}  // namespace quorvel
