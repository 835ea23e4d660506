#include "develop/ausgabe/groesse.h"

#include "develop/ausgabe/opencv_aufruf.h"
#include "develop/farbe/farbe.h"
#include "develop/farbe/tonemap.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <numeric>
#include <random>

namespace quorvel {
namespace {

struct Fall {
  const char* name;
  int b, h;
  GroessenModus modus;
  int zb, zh;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Fall's namespace; without
// it a failing case would be printed as raw bytes.
void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }


class Zielgroesse : public testing::TestWithParam<Fall> {};

TEST_P(Zielgroesse, FitsAndNeverEnlarges) {
  const Fall& f = GetParam();
  EXPECT_EQ(zielgroesse(f.b, f.h, f.modus), std::make_pair(f.zb, f.zh));
}

// Quer24MP_tv: min(3840/6048, 2160/4032) = 0.5357, so the height limits and 6048 becomes 3240. A
// side of zero or less skips the scaling, which is why NullBreite keeps its height of 5. The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Faelle, Zielgroesse,
    testing::Values(Fall{"Quer24MP_tv", 6048, 4032, GroessenModus::tv, 3240, 2160},
                    Fall{"Quer24MP_kante", 6048, 4032, GroessenModus::kante, 3840, 2560},
                    Fall{"Hoch24MP_tv", 4032, 6048, GroessenModus::tv, 1440, 2160},
                    Fall{"Hoch24MP_kante", 4032, 6048, GroessenModus::kante, 2560, 3840},
                    Fall{"Klein_tv", 3000, 2000, GroessenModus::tv, 3000, 2000},
                    Fall{"Klein_kante", 3000, 2000, GroessenModus::kante, 3000, 2000},
                    Fall{"Achtk_tv", 7680, 4320, GroessenModus::tv, 3840, 2160},
                    Fall{"Achtk_kante", 7680, 4320, GroessenModus::kante, 3840, 2160},
                    Fall{"Achtk_original", 7680, 4320, GroessenModus::original, 7680, 4320},
                    Fall{"Eins", 1, 1, GroessenModus::tv, 1, 1},
                    Fall{"NullBreite", 0, 5, GroessenModus::tv, 1, 5},
                    Fall{"Negativ", -3, -7, GroessenModus::kante, 1, 1},
                    // f = 0.5 exactly: 2.5 rounds to 2 and 3.5 to 4 (ties to even).
                    Fall{"HalbZuGerade", 7680, 5, GroessenModus::kante, 3840, 2},
                    Fall{"HalbZuGeradeAuf", 7680, 7, GroessenModus::kante, 3840, 4}),
    [](const auto& p) { return std::string(p.param.name); });

LinearBild flach(int b, int h, float v) {
  LinearBild l = bild_anlegen<LinearBild>(b, h);
  std::fill(l.daten.begin(), l.daten.end(), v);
  return l;
}

// The 0.0 start value makes the sum run in double; a float sum could drift past the tight
// tolerances below.
double mittel(const LinearBild& l) {
  return std::accumulate(l.daten.begin(), l.daten.end(), 0.0) / static_cast<double>(l.daten.size());
}

TEST(LinearSkalieren, SameSizeHandsTheSameBufferBack) {
  LinearBild l = flach(5, 4, 0.3f);
  const float* vorher = l.daten.data();
  // Equal addresses prove that the buffer was moved through the by-value parameter and not copied.
  const LinearBild out = linear_skalieren(std::move(l), 5, 4);
  EXPECT_EQ(out.daten.data(), vorher);
}

TEST(LinearSkalieren, KeepsTheMeanOfFlatAndRampImages) {
  EXPECT_NEAR(mittel(linear_skalieren(flach(64, 48, 0.37f), 20, 15)), 0.37, 1e-6);
  LinearBild rampe = bild_anlegen<LinearBild>(60, 40);
  // i / 3 is the pixel and % 60 its column, so each row climbs from 0 to 1, equal in all three
  // channels.
  for (std::size_t i = 0; i < rampe.daten.size(); ++i)
    rampe.daten[i] = static_cast<float>((i / 3) % 60) / 59.0f;
  // Whole factors, 3 across and 4 down, give every source pixel the same weight, so the mean must
  // survive.
  const LinearBild klein = linear_skalieren(rampe, 20, 10);
  EXPECT_EQ(klein.breite, 20);
  EXPECT_EQ(klein.hoehe, 10);
  EXPECT_NEAR(mittel(klein), mittel(rampe), 1e-5);
}

TEST(LinearSkalieren, AveragesLightNotGammaValues) {
  // A black/white checkerboard halved is linear 0.5 everywhere: sRGB 188, not 128.
  LinearBild brett = bild_anlegen<LinearBild>(8, 8);
  // Every 2 × 2 block holds two zeros and two ones, hence 0.5 after halving.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      std::fill_n(brett.daten.begin() + (y * 8 + x) * 3, 3, static_cast<float>((x + y) % 2));
  const Srgb8Bild s = srgb8_kodieren(linear_skalieren(brett, 4, 4));
  for (auto v : s.daten) EXPECT_EQ(v, 188);
}

// The resampling gives OpenCV's own floats: a table of sizes, of one and three channels, with
// scales just above one, the 24 MP frame's own across and down (1.87, 2.8), large ones, and
// whole-number ones (which OpenCV computes by another method). Every sample compared.
struct Skalierung {
  const char* name;
  int b, h, zb, zh;
};
void PrintTo(const Skalierung& f, std::ostream* os) { *os << f.name; }

class WieOpencv : public testing::TestWithParam<Skalierung> {};

template <class Bild>
Bild zufallsbild(int b, int h, unsigned saat) {
  Bild bild = bild_anlegen<Bild>(b, h);
  std::mt19937 zufall(saat);
  std::uniform_real_distribution<float> wert(-0.05f, 4.0f);
  for (float& v : bild.daten) v = wert(zufall);
  return bild;
}

template <class Bild>
std::vector<float> opencv_flaeche(const Bild& bild, int zb, int zh) {
  constexpr int typ = CV_MAKETYPE(CV_32F, Bild::kanaele);
  const cv::Mat quelle(bild.hoehe, bild.breite, typ, const_cast<float*>(bild.daten.data()));
  cv::Mat ziel;
  cv::resize(quelle, ziel, cv::Size(zb, zh), 0, 0, cv::INTER_AREA);
  return {ziel.ptr<float>(), ziel.ptr<float>() + ziel.total() * Bild::kanaele};
}

// Samples compared as floats, so that only a zero's sign may differ.
template <class A, class B>
void gleich(const A& ist, const B& soll) {
  ASSERT_EQ(ist.size(), soll.size());
  std::size_t abweichend = 0, erste = 0;
  for (std::size_t i = 0; i < ist.size(); ++i)
    if (!(ist[i] == soll[i]) && abweichend++ == 0) erste = i;
  EXPECT_EQ(abweichend, 0u) << "first at sample " << erste << ": " << ist[erste] << " vs " << soll[erste];
}

TEST_P(WieOpencv, SameFloatsAsItsAreaResampling) {
  const Skalierung& f = GetParam();
  const LinearBild farbig = zufallsbild<LinearBild>(f.b, f.h, 7);
  const LinearBild klein = linear_skalieren_von(farbig, f.zb, f.zh);
  EXPECT_EQ(klein.breite, f.zb);
  EXPECT_EQ(klein.hoehe, f.zh);
  gleich(klein.daten, opencv_flaeche(farbig, f.zb, f.zh));
  const Kanalbild grau = zufallsbild<Kanalbild>(f.b, f.h, 11);
  gleich(kanal_skalieren(grau, f.zb, f.zh).daten, opencv_flaeche(grau, f.zb, f.zh));
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, WieOpencv,
    testing::Values(Skalierung{"Ungerade", 97, 61, 52, 33}, Skalierung{"KaumKleiner", 1000, 7, 999, 6},
                    Skalierung{"Quer24MPBreite", 6048, 9, 3240, 5}, Skalierung{"Hoch24MP", 403, 6048, 144, 2160},
                    Skalierung{"Stark", 500, 300, 17, 3}, Skalierung{"EineZeile", 301, 1, 100, 1},
                    Skalierung{"Ganzzahlig", 64, 48, 32, 24}, Skalierung{"NurQuerGanzzahlig", 90, 50, 30, 20}),
    [](const auto& p) { return std::string(p.param.name); });

// With a row transform, the result is the resampling of the transformed picture, and at the
// same size the transformed picture itself, in the buffer it came in; handed on row by row,
// the same.
TEST(LinearSkalieren, TransformsEachRowAsIfTheWholePictureFirst) {
  const Zeilenwandel wandel = [](float* p, std::ptrdiff_t n) {
    for (std::ptrdiff_t i = 0; i < 3 * n; ++i) p[i] = std::max(p[i], 0.0f) * p[i] + 0.25f * static_cast<float>(i % 3);
  };
  const LinearBild bild = zufallsbild<LinearBild>(210, 96, 3);
  LinearBild gewandelt = bild;
  wandel(gewandelt.daten.data(), static_cast<std::ptrdiff_t>(pixelzahl(gewandelt)));
  // Resampled by our own method, and (at half the size) by OpenCV's.
  // And with each row handed on rather than kept: every row once, the same samples.
  auto reihenweise = [&](int zb, int zh) {
    std::vector<float> zeilen(static_cast<std::size_t>(zb) * static_cast<std::size_t>(zh) * 3);
    std::vector<std::atomic<int>> gegeben(static_cast<std::size_t>(zh));
    linear_skalieren_nach(bild, zb, zh, wandel, [&](int y, const float* p, std::ptrdiff_t n) {
      std::copy(p, p + 3 * n, zeilen.begin() + static_cast<std::ptrdiff_t>(y) * 3 * zb);
      ++gegeben[static_cast<std::size_t>(y)];
    });
    for (const auto& g : gegeben) EXPECT_EQ(g.load(), 1);
    return zeilen;
  };
  for (const auto& [zb, zh] : {std::pair{113, 52}, std::pair{100, 47}, std::pair{105, 48}, std::pair{210, 96}}) {
    SCOPED_TRACE(zb);
    const auto soll = zb == 210 ? std::vector<float>(gewandelt.daten.begin(), gewandelt.daten.end())
                                : opencv_flaeche(gewandelt, zb, zh);
    if (zb != 210) gleich(linear_skalieren(bild, zb, zh, wandel).daten, soll);
    gleich(reihenweise(zb, zh), soll);
  }
  LinearBild selbst = bild;
  const float* vorher = selbst.daten.data();
  const LinearBild gleich_gross = linear_skalieren(std::move(selbst), 210, 96, wandel);
  EXPECT_EQ(gleich_gross.daten.data(), vorher);
  EXPECT_EQ(gleich_gross.daten, gewandelt.daten);
}

// A picture kept as codes, sb × sh pixels as the decoder stores them, with random codes and a
// random table; turned, the walk makes it upright turned a quarter clockwise (sh × sb), as
// LibRaw's orientation 6 does. With the same picture written out by hand from the definition.
struct Codefall {
  Codebild codes;
  LinearBild floats;
};
Codefall codebild(int sb, int sh, bool gedreht, unsigned saat) {
  Codefall f;
  Codebild& c = f.codes;
  const std::size_t n = static_cast<std::size_t>(sb) * static_cast<std::size_t>(sh);
  c.codes.reset(static_cast<std::uint16_t*>(std::malloc(n * 4 * sizeof(std::uint16_t))));
  c.codes.get_deleter().bytes = n * 4 * sizeof(std::uint16_t);
  std::mt19937 zufall(saat);
  for (std::size_t i = 0; i < 4 * n; ++i) c.codes[i] = static_cast<std::uint16_t>(zufall());
  c.tafel.resize(0x10000);
  // Mostly dark, some bright: the tone mapping finds a white point above 1.
  std::exponential_distribution<float> wert(10.0f);
  for (float& t : c.tafel) t = wert(zufall);
  // Upright (x, y) is stored at row sh − 1 − x, column y when turned.
  auto index = [&](int x, int y) {
    return gedreht ? static_cast<std::ptrdiff_t>(sh - 1 - x) * sb + y : static_cast<std::ptrdiff_t>(y) * sb + x;
  };
  c.breite = gedreht ? sh : sb;
  c.hoehe = gedreht ? sb : sh;
  c.start = index(0, 0);
  c.spalte = index(1, 0) - index(0, 0);
  c.zeile = index(0, 1) - index(0, 0);
  f.floats = bild_roh<LinearBild>(c.breite, c.hoehe);
  for (int y = 0; y < c.hoehe; ++y)
    for (int x = 0; x < c.breite; ++x)
      for (int k = 0; k < 3; ++k)
        f.floats.daten[(static_cast<std::size_t>(y) * c.breite + x) * 3 + k] =
            c.tafel[c.codes[4 * static_cast<std::size_t>(index(x, y)) + k]];
  return f;
}

// Rows handed on by linear_skalieren_nach, gathered.
template <class Bild>
std::vector<float> gesammelt(Bild bild, int zb, int zh, const Zeilenwandel& wandel) {
  std::vector<float> zeilen(static_cast<std::size_t>(zb) * static_cast<std::size_t>(zh) * 3);
  linear_skalieren_nach(std::move(bild), zb, zh, wandel, [&](int y, const float* p, std::ptrdiff_t n) {
    std::copy(p, p + 3 * n, zeilen.begin() + static_cast<std::ptrdiff_t>(y) * 3 * zb);
  });
  return zeilen;
}

// A picture kept as codes, upright or turned by its walk, is scaled and tone-mapped as its
// floats are: by our own resampling (scales that are not whole numbers) and by OpenCV's (half
// the size, and the same size), with a row transform and without.
TEST(LinearSkalieren, PictureKeptAsCodesGivesWhatItsFloatsGive) {
  const Zeilenwandel wandel = [](float* p, std::ptrdiff_t n) {
    for (std::ptrdiff_t i = 0; i < 3 * n; ++i) p[i] = p[i] * p[i] + 0.25f;
  };
  for (const bool gedreht : {false, true}) {
    SCOPED_TRACE(gedreht ? "turned" : "upright");
    const Codefall f = codebild(210, 96, gedreht, 5);
    gleich(als_linear(f.codes).daten, f.floats.daten);
    const Tonabbildung aus_codes = tonabbildung(f.codes), aus_floats = tonabbildung(f.floats);
    EXPECT_EQ(aus_codes.gain, aus_floats.gain);
    EXPECT_EQ(aus_codes.w2, aus_floats.w2);
    EXPECT_NE(aus_floats.w2, 1.0f);  // a white point was found, so the percentiles were compared
    const int b = f.floats.breite, h = f.floats.hoehe;
    for (const auto& [zb, zh] : {std::pair{b * 4 / 7, h * 3 / 5}, std::pair{b / 2, h / 2}, std::pair{b, h}}) {
      SCOPED_TRACE(zb);
      gleich(linear_skalieren_von(f.codes, zb, zh).daten, linear_skalieren_von(f.floats, zb, zh).daten);
      for (const Zeilenwandel& w : {wandel, Zeilenwandel{}}) {
        Codefall kopie = codebild(210, 96, gedreht, 5);
        gleich(gesammelt(std::move(kopie.codes), zb, zh, w), gesammelt(f.floats, zb, zh, w));
      }
    }
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// OpenCV's failures reach the user in its own words, not with its source paths, and running
// out of memory stays a memory failure.
TEST(OpencvAufruf, KeepsTheMessageAndDropsTheSourcePath) {
  // Caught by hand because EXPECT_THROW alone would not show the message.
  try {
    opencv_aufruf([] {
      cv::Mat m(2, 2, CV_8UC1);
      cv::Mat ziel;
      cv::resize(m, ziel, cv::Size(0, 0), 0, 0);  // neither a size nor a factor
    });
    ADD_FAILURE() << "OpenCV accepted an empty size";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("OpenCV: ", 0), 0u) << text;
    EXPECT_EQ(text.find(".cpp"), std::string::npos) << text;
  }
  EXPECT_THROW(opencv_aufruf([] { CV_Error(cv::Error::StsNoMem, "kein Speicher"); }), std::bad_alloc);
  EXPECT_EQ(opencv_aufruf([] { return 7; }), 7);
}

}  // namespace
}  // namespace quorvel
