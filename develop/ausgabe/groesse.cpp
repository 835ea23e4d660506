#include "develop/ausgabe/groesse.h"

#include "develop/ausgabe/opencv_aufruf.h"
#include "develop/ausnahmen.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace quorvel {

namespace {

// Rounds to the nearest integer, ties to even (the default floating-point rounding mode).
int runden(double x) {
  return static_cast<int>(std::nearbyint(x));
}

// One source sample's share in a destination sample, as OpenCV's area resampling tabulates
// it (its computeResizeAreaTab): the index of each one's first channel, and the weight.
struct Anteil {
  int quelle = 0, ziel = 0;
  float gewicht = 0.0f;
};

// The shares along one axis of ssize samples scaled to dsize, with scale = ssize / dsize as
// OpenCV works it out: each destination cell in order, its sources from left to right.
std::vector<Anteil> anteile(int ssize, int dsize, int cn, double scale) {
  std::vector<Anteil> tab;
  tab.reserve(static_cast<std::size_t>(ssize) * 2);
  for (int dx = 0; dx < dsize; ++dx) {
    const double fsx1 = dx * scale;
    const double fsx2 = fsx1 + scale;
    const double zelle = std::min(scale, ssize - fsx1);
    int sx1 = static_cast<int>(std::ceil(fsx1)), sx2 = static_cast<int>(std::floor(fsx2));
    sx2 = std::min(sx2, ssize - 1);
    sx1 = std::min(sx1, sx2);
    if (sx1 - fsx1 > 1e-3) tab.push_back({(sx1 - 1) * cn, dx * cn, static_cast<float>((sx1 - fsx1) / zelle)});
    for (int sx = sx1; sx < sx2; ++sx) tab.push_back({sx * cn, dx * cn, static_cast<float>(1.0 / zelle)});
    if (fsx2 - sx2 > 1e-3)
      tab.push_back({sx2 * cn, dx * cn, static_cast<float>(std::min(std::min(fsx2 - sx2, 1.0), zelle) / zelle)});
  }
  return tab;
}

// Where each destination cell's shares begin in tab (and, at dsize, where the last ends).
std::vector<std::size_t> anfaenge(const std::vector<Anteil>& tab, int dsize, int cn) {
  std::vector<std::size_t> anfang(static_cast<std::size_t>(dsize) + 1, tab.size());
  for (std::size_t k = tab.size(); k-- > 0;) anfang[static_cast<std::size_t>(tab[k].ziel / cn)] = k;
  for (std::size_t d = static_cast<std::size_t>(dsize); d-- > 0;) anfang[d] = std::min(anfang[d], anfang[d + 1]);
  return anfang;
}

// One source row's horizontal sums: every destination cell's shares added up from zero in
// the table's order, in float, as OpenCV adds them.
template <int CN>
void waagrecht(const float* zeile, const std::vector<Anteil>& tab, const std::vector<std::size_t>& anfang,
               int db, float* aus) {
  const Anteil* t = tab.data();
  for (int dx = 0; dx < db; ++dx) {
    float summe[CN];
    for (int c = 0; c < CN; ++c) summe[c] = 0.0f;
    for (std::size_t k = anfang[static_cast<std::size_t>(dx)]; k < anfang[static_cast<std::size_t>(dx) + 1]; ++k) {
      const float* q = zeile + t[k].quelle;
      const float g = t[k].gewicht;
      for (int c = 0; c < CN; ++c) summe[c] = summe[c] + q[c] * g;
    }
    for (int c = 0; c < CN; ++c) aus[dx * CN + c] = summe[c];
  }
}

constexpr int STREIFEN = 16;  // destination rows a thread takes at a time

// The rows of a CN-channel float image for flaeche: where they lie, or copied into a row's room.
template <int CN>
struct FloatZeilen {
  static constexpr bool direkt = true;
  const float* p;
  std::size_t breite;  // samples per row
  const float* zeile(int y) const { return p + static_cast<std::size_t>(y) * breite; }
  void lesen(int y, float* aus) const { std::copy(zeile(y), zeile(y) + breite, aus); }
};
template <class Bild>
FloatZeilen<Bild::kanaele> zeilen_von(const Bild& bild) {
  return {bild.daten.data(), static_cast<std::size_t>(bild.breite) * Bild::kanaele};
}
// The rows of a picture kept as codes, as floats.
struct CodeZeilen {
  static constexpr bool direkt = false;
  const Codebild& bild;
  void lesen(int y, float* aus) const { bild.zeile_lesen(y, aus); }
};

// Area resampling of a CN-channel float image, the same floats as OpenCV's INTER_AREA gives
// for a scale down that is not a whole number (its ResizeArea_Invoker). OpenCV works a source
// row's horizontal sums out again for every destination row it falls into; here each row's
// sums serve all of its destination rows, and the rows pass through wandel first where given.
// OpenCV starts each of its threads' stripes at zero plus the first product where every other
// row starts at the product itself, so a sum that is zero can differ from it in its sign.
// The source rows come from quelle; with senke, each destination row goes to it (ziel is not
// written).
template <int CN, class Quelle>
void flaeche(const Quelle& quelle, int sb, int sh, float* ziel, int db, int dh, double scale_x, double scale_y,
             const Zeilenwandel& wandel, const Zeilenziel* senke = nullptr) {
  const std::vector<Anteil> xtab = anteile(sb, db, CN, scale_x);
  const std::vector<Anteil> ytab = anteile(sh, dh, 1, scale_y);
  const std::vector<std::size_t> xanfang = anfaenge(xtab, db, CN);
  const std::vector<std::size_t> yanfang = anfaenge(ytab, dh, 1);
  const std::size_t sbreite = static_cast<std::size_t>(sb) * CN, dbreite = static_cast<std::size_t>(db) * CN;
  const int streifen = (dh + STREIFEN - 1) / STREIFEN;
  Ausnahmen ausnahmen;
#pragma omp parallel
  {
    std::vector<float> zeile, summen, aus;
    const bool bereit = ausnahmen.fangen([&] {
      if (wandel || !Quelle::direkt) zeile.resize(sbreite);
      summen.resize(dbreite);
      if (senke) aus.resize(dbreite);
    });
    // The lift's pow falls on the shadows, which lie together in a picture: dealt out a stripe
    // at a time.
#pragma omp for schedule(dynamic, 1)
    for (int st = 0; st < streifen; ++st) {
      if (!bereit) continue;
      int letzte = -1;  // the source row whose sums summen holds
      for (int dy = st * STREIFEN; dy < std::min(dh, (st + 1) * STREIFEN); ++dy) {
        float* d = senke ? aus.data() : ziel + static_cast<std::size_t>(dy) * dbreite;
        for (std::size_t j = yanfang[static_cast<std::size_t>(dy)]; j < yanfang[static_cast<std::size_t>(dy) + 1]; ++j) {
          const int sy = ytab[j].quelle;
          if (sy != letzte) {
            const float* s = zeile.data();
            if constexpr (Quelle::direkt)
              if (!wandel) s = quelle.zeile(sy);
            if (s == zeile.data()) {
              quelle.lesen(sy, zeile.data());
              if (wandel) wandel(zeile.data(), sb);
            }
            waagrecht<CN>(s, xtab, xanfang, db, summen.data());
            letzte = sy;
          }
          const float beta = ytab[j].gewicht;
          if (j == yanfang[static_cast<std::size_t>(dy)])
            for (std::size_t x = 0; x < dbreite; ++x) d[x] = beta * summen[x];
          else
            for (std::size_t x = 0; x < dbreite; ++x) d[x] = d[x] + beta * summen[x];
        }
        if (yanfang[static_cast<std::size_t>(dy)] == yanfang[static_cast<std::size_t>(dy) + 1])
          std::fill(d, d + dbreite, 0.0f);
        if (senke) (*senke)(dy, d, db);
      }
    }
  }
  ausnahmen.weiterwerfen();
}

// Every row of bild to senke.
void zeilen_geben(const LinearBild& bild, const Zeilenziel& senke) {
  const std::size_t breite = static_cast<std::size_t>(bild.breite) * LinearBild::kanaele;
  const float* p = bild.daten.data();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < bild.hoehe; ++y) senke(y, p + static_cast<std::size_t>(y) * breite, bild.breite);
}

// wandel over every row of bild, in place.
template <class Bild>
void zeilen_wandeln(Bild& bild, const Zeilenwandel& wandel) {
  const std::size_t breite = static_cast<std::size_t>(bild.breite) * Bild::kanaele;
  float* p = bild.daten.data();
#pragma omp parallel for schedule(dynamic, 8)
  for (int y = 0; y < bild.hoehe; ++y) wandel(p + static_cast<std::size_t>(y) * breite, bild.breite);
}

// OpenCV's scales for bild resampled to ziel_b × ziel_h, and whether it takes the method of
// flaeche for them: a whole-number scale (the same size among them) takes its own fast path,
// and a scale up another method altogether, which OpenCV then computes.
struct Skalen {
  double x = 1.0, y = 1.0;
  bool flaeche = false;
};
Skalen skalen(int breite, int hoehe, int ziel_b, int ziel_h) {
  const double inv_x = static_cast<double>(ziel_b) / breite, inv_y = static_cast<double>(ziel_h) / hoehe;
  Skalen s{1.0 / inv_x, 1.0 / inv_y, false};
  const bool ganzzahlig = std::abs(s.x - cv::saturate_cast<int>(s.x)) < DBL_EPSILON &&
                          std::abs(s.y - cv::saturate_cast<int>(s.y)) < DBL_EPSILON;
  const bool gleich = cv::saturate_cast<int>(breite * inv_x) == ziel_b &&
                      cv::saturate_cast<int>(hoehe * inv_y) == ziel_h;
  s.flaeche = s.x >= 1.0 && s.y >= 1.0 && !ganzzahlig && gleich;
  return s;
}
template <class Bild>
Skalen skalen(const Bild& bild, int ziel_b, int ziel_h) {
  return skalen(bild.breite, bild.hoehe, ziel_b, ziel_h);
}

// bild resampled; where flaeche resamples it, each source row through wandel first (where
// OpenCV does, wandel is the caller's to apply before).
template <class Bild>
Bild skalierte_kopie(const Bild& bild, int ziel_b, int ziel_h, const Zeilenwandel& wandel = {}) {
  constexpr int typ = CV_MAKETYPE(CV_32F, Bild::kanaele);
  Bild out = bild_roh<Bild>(ziel_b, ziel_h);
  if (const Skalen s = skalen(bild, ziel_b, ziel_h); s.flaeche) {
    flaeche<Bild::kanaele>(zeilen_von(bild), bild.breite, bild.hoehe, out.daten.data(), ziel_b, ziel_h, s.x, s.y,
                           wandel);
    return out;
  }
  // Our buffers wrapped without a copy; the destination is sized first so that OpenCV writes
  // into it instead of allocating its own.
  const cv::Mat quelle(bild.hoehe, bild.breite, typ, const_cast<float*>(bild.daten.data()));
  cv::Mat ziel(ziel_h, ziel_b, typ, out.daten.data());
  opencv_aufruf([&] { cv::resize(quelle, ziel, ziel.size(), 0, 0, cv::INTER_AREA); });
  return out;
}

template <class Bild>
Bild skaliert_oder_selbst(Bild bild, int ziel_b, int ziel_h, const Zeilenwandel& wandel = {}) {
  const bool selbst = bild.breite == ziel_b && bild.hoehe == ziel_h;
  // What OpenCV resamples, and the picture kept at its size, is transformed in place first.
  if (wandel && !skalen(bild, ziel_b, ziel_h).flaeche) {
    zeilen_wandeln(bild, wandel);
    if (selbst) return bild;
    return skalierte_kopie(bild, ziel_b, ziel_h);
  }
  if (selbst) return bild;
  return skalierte_kopie(bild, ziel_b, ziel_h, wandel);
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

LinearBild linear_skalieren(LinearBild lin, int ziel_b, int ziel_h, const Zeilenwandel& wandel) {
  return skaliert_oder_selbst(std::move(lin), ziel_b, ziel_h, wandel);
}

void linear_skalieren_nach(LinearBild lin, int ziel_b, int ziel_h, const Zeilenwandel& wandel, const Zeilenziel& senke) {
  if (const Skalen s = skalen(lin, ziel_b, ziel_h); s.flaeche) {
    flaeche<LinearBild::kanaele>(zeilen_von(lin), lin.breite, lin.hoehe, nullptr, ziel_b, ziel_h, s.x, s.y, wandel,
                                 &senke);
    return;
  }
  zeilen_geben(skaliert_oder_selbst(std::move(lin), ziel_b, ziel_h, wandel), senke);
}

LinearBild linear_skalieren_von(const LinearBild& lin, int ziel_b, int ziel_h) {
  if (lin.breite == ziel_b && lin.hoehe == ziel_h) return lin;
  return skalierte_kopie(lin, ziel_b, ziel_h);
}

LinearBild als_linear(const Codebild& bild) {
  LinearBild lin = bild_roh<LinearBild>(bild.breite, bild.hoehe);
  float* p = lin.daten.data();
  const std::size_t breite = static_cast<std::size_t>(bild.breite) * LinearBild::kanaele;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < bild.hoehe; ++y) bild.zeile_lesen(y, p + static_cast<std::size_t>(y) * breite);
  return lin;
}

void linear_skalieren_nach(Codebild bild, int ziel_b, int ziel_h, const Zeilenwandel& wandel, const Zeilenziel& senke) {
  if (const Skalen s = skalen(bild, ziel_b, ziel_h); s.flaeche) {
    flaeche<LinearBild::kanaele>(CodeZeilen{bild}, bild.breite, bild.hoehe, nullptr, ziel_b, ziel_h, s.x, s.y, wandel,
                                 &senke);
    return;
  }
  LinearBild lin = als_linear(bild);
  bild = {};
  linear_skalieren_nach(std::move(lin), ziel_b, ziel_h, wandel, senke);
}

LinearBild linear_skalieren_von(const Codebild& bild, int ziel_b, int ziel_h) {
  if (const Skalen s = skalen(bild, ziel_b, ziel_h); s.flaeche) {
    LinearBild out = bild_roh<LinearBild>(ziel_b, ziel_h);
    flaeche<LinearBild::kanaele>(CodeZeilen{bild}, bild.breite, bild.hoehe, out.daten.data(), ziel_b, ziel_h, s.x, s.y,
                                 {});
    return out;
  }
  return linear_skalieren_von(als_linear(bild), ziel_b, ziel_h);
}

Kanalbild kanal_skalieren(Kanalbild bild, int ziel_b, int ziel_h) {
  return skaliert_oder_selbst(std::move(bild), ziel_b, ziel_h);
}

}  // namespace quorvel
