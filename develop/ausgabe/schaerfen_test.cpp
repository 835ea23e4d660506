#include "develop/ausgabe/schaerfen.h"

#include "develop/ausgabe/jpeg.h"
#include "develop/dekodieren/raw_laden.h"
#include "develop/farbe/farbe.h"
#include "develop/farbe/tonemap.h"
#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <future>
#include <random>

namespace quorvel {
namespace {

Srgb8Bild flach(int b, int h, std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
  Srgb8Bild s = bild_anlegen<Srgb8Bild>(b, h);
  for (std::size_t i = 0; i < s.daten.size(); i += 3) {
    s.daten[i] = r;
    s.daten[i + 1] = g;
    s.daten[i + 2] = bl;
  }
  return s;
}

// A vertical step from grey a to grey b in the middle of a 16 × 4 image.
Srgb8Bild stufe(std::uint8_t a, std::uint8_t b) {
  Srgb8Bild s = flach(16, 4, a, a, a);
  for (int y = 0; y < 4; ++y)
    for (int x = 8; x < 16; ++x) std::fill_n(s.daten.begin() + (y * 16 + x) * 3, 3, b);
  return s;
}

TEST(Schaerfen, FlatColoursComeBackUnchanged) {
  EXPECT_EQ(ausgabe_schaerfen(flach(8, 8, 30, 120, 210), 0.3).daten, flach(8, 8, 30, 120, 210).daten);
  std::mt19937 zufall(3);
  std::vector<std::array<std::uint8_t, 3>> farben = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                                     {255, 255, 0}, {0, 0, 0}, {255, 255, 255}};
  for (int g = 0; g < 256; g += 5) farben.push_back({static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g)});
  for (int i = 0; i < 300; ++i)
    farben.push_back({static_cast<std::uint8_t>(zufall()), static_cast<std::uint8_t>(zufall()),
                      static_cast<std::uint8_t>(zufall())});
  for (const auto& f : farben) {
    const Srgb8Bild out = ausgabe_schaerfen(flach(6, 6, f[0], f[1], f[2]), 0.6);
    for (std::size_t i = 0; i < out.daten.size(); ++i)
      ASSERT_LE(std::abs(out.daten[i] - f[i % 3]), 1)
          << int(f[0]) << "," << int(f[1]) << "," << int(f[2]);
  }
}

TEST(Schaerfen, StepGetsOverAndUndershootGrowingWithStrength) {
  auto ueberschwinger = [](double staerke) {
    const Srgb8Bild out = ausgabe_schaerfen(stufe(80, 160), staerke);
    const int dunkel = out.daten[(16 + 7) * 3];  // row 1, last dark column
    const int hell = out.daten[(16 + 8) * 3];    // row 1, first bright column
    EXPECT_LT(dunkel, 80);
    EXPECT_GT(hell, 160);
    EXPECT_EQ(out.daten[16 * 3], 80);  // far from the edge nothing changes
    return std::pair{80 - dunkel, hell - 160};
  };
  const auto mild = ueberschwinger(0.3), stark = ueberschwinger(0.6);
  EXPECT_GT(stark.first, mild.first);
  EXPECT_GT(stark.second, mild.second);
}

TEST(Schaerfen, EdgeBetweenColoursKeepsTheirChroma) {
  // Orange beside blue: a* and b* of each side stay where they were.
  Srgb8Bild s = flach(16, 4, 230, 120, 30);
  for (int y = 0; y < 4; ++y)
    for (int x = 8; x < 16; ++x) {
      auto* p = s.daten.data() + (y * 16 + x) * 3;
      p[0] = 40; p[1] = 70; p[2] = 200;
    }
  auto lab = [](const Srgb8Bild& b) {
    cv::Mat rgb(b.hoehe, b.breite, CV_8UC3, const_cast<std::uint8_t*>(b.daten.data())), f, l;
    rgb.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(f, l, cv::COLOR_RGB2Lab);
    return l;
  };
  const cv::Mat vorher = lab(s), nachher = lab(ausgabe_schaerfen(s, 0.6));
  for (int x = 0; x < 16; ++x) {
    const auto v = vorher.at<cv::Vec3f>(1, x), n = nachher.at<cv::Vec3f>(1, x);
    // Only rounding to 8 bits and clipping to the gamut may move a* and b*.
    EXPECT_NEAR(n[1] / std::max(1.0f, std::abs(v[1])), v[1] / std::max(1.0f, std::abs(v[1])), 0.15) << x;
    EXPECT_NEAR(n[2] / std::max(1.0f, std::abs(v[2])), v[2] / std::max(1.0f, std::abs(v[2])), 0.15) << x;
  }
}

// On a developed photograph only the neighbourhood of edges (and of grain) changes: where the
// lightness equals its own blur the pixel must stay as it was. An 8-bit L*a*b* round trip moved
// such pixels by 0.4 levels on average.
TEST(Schaerfen, RealPhotographChangesOnlyNearEdges) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Srgb8Bild vorher = srgb8_kodieren(tonemap_brillant(
      nef_laden_linear(test::rohdatei("nikon-d1-12bit-uncompressed.nef")), 1.0));
  const Srgb8Bild nachher = ausgabe_schaerfen(vorher, 0.3);

  cv::Mat rgb(vorher.hoehe, vorher.breite, CV_8UC3, const_cast<std::uint8_t*>(vorher.daten.data()));
  cv::Mat f, lab, ebenen[3], unscharf;
  rgb.convertTo(f, CV_32FC3, 1.0 / 255.0);
  cv::cvtColor(f, lab, cv::COLOR_RGB2Lab);
  cv::split(lab, ebenen);
  cv::GaussianBlur(ebenen[0], unscharf, cv::Size(0, 0), 0.8, 0.8);

  double summe = 0.0, summe_kanten = 0.0;
  std::size_t flach = 0, kanten = 0;
  for (int y = 0; y < vorher.hoehe; ++y)
    for (int x = 0; x < vorher.breite; ++x) {
      const float abstand = std::abs(ebenen[0].at<float>(y, x) - unscharf.at<float>(y, x));
      double diff = 0.0;
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = static_cast<std::size_t>((y * vorher.breite + x) * 3 + c);
        diff += std::abs(nachher.daten[i] - vorher.daten[i]) / 3.0;
      }
      if (abstand < 0.02f) { summe += diff; ++flach; }
      if (abstand > 5.0f) { summe_kanten += diff; ++kanten; }
    }
  ASSERT_GT(flach, 10000u);
  ASSERT_GT(kanten, 1000u);
  EXPECT_LT(summe / static_cast<double>(flach), 0.05);
  EXPECT_GT(summe_kanten / static_cast<double>(kanten), 1.0);  // and edges do get sharper
}

// The same unsharp mask on the whole image at once, as the strips' reference.
Srgb8Bild ganz_geschaerft(const Srgb8Bild& quelle, double staerke, double sigma) {
  cv::Mat rgb8(quelle.hoehe, quelle.breite, CV_8UC3, const_cast<std::uint8_t*>(quelle.daten.data()));
  cv::Mat rgb, lab, ebenen[3], unscharf;
  rgb8.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
  cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
  cv::split(lab, ebenen);
  cv::GaussianBlur(ebenen[0], unscharf, cv::Size(0, 0), sigma, sigma);
  cv::addWeighted(ebenen[0], 1.0 + staerke, unscharf, -staerke, 0.0, ebenen[0]);
  ebenen[0] = cv::max(cv::min(ebenen[0], 100.0), 0.0);
  cv::merge(ebenen, 3, lab);
  cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
  Srgb8Bild out = bild_anlegen<Srgb8Bild>(quelle.breite, quelle.hoehe);
  const float* f = rgb.ptr<float>(0);
  for (std::size_t i = 0; i < out.daten.size(); ++i)
    out.daten[i] = static_cast<std::uint8_t>(std::clamp(f[i] * 255.0f + 0.5f, 0.0f, 255.0f));
  return out;
}

// Strips read their neighbours' rows for the blur: at every strip border, the first and last
// strip and a picture shorter than one strip, they give the values of the whole image. So do
// they in working images kept from the pictures before, of other sizes (each case twice, the
// second round after the kept ones were given back once).
TEST(Schaerfen, StripsGiveTheValuesOfTheWholeImage) {
  struct Fall {
    int breite, hoehe;
    double sigma;
  };
  const Fall faelle[] = {{97, 200, 0.8}, {40, 129, 2.5}, {33, 5, 0.8}, {97, 64, 1.2}, {20, 64, 1.2}, {300, 90, 0.8}};
  Schaerfvorrat vorrat;
  for (int runde = 0; runde < 2; ++runde) {
    for (const Fall& f : faelle) {
      std::mt19937 zufall(static_cast<unsigned>(f.hoehe));
      Srgb8Bild quelle = bild_anlegen<Srgb8Bild>(f.breite, f.hoehe);
      // Smooth gradients with noise: edges everywhere, and values that the blur moves a lot.
      for (int y = 0; y < f.hoehe; ++y)
        for (int x = 0; x < f.breite; ++x)
          for (int c = 0; c < 3; ++c)
            quelle.daten[static_cast<std::size_t>((y * f.breite + x) * 3 + c)] =
                static_cast<std::uint8_t>((x * 3 + y * (c + 1) + static_cast<int>(zufall() % 40)) % 256);
      const Srgb8Bild erwartet = ganz_geschaerft(quelle, 0.4, f.sigma);
      const Srgb8Bild strips = ausgabe_schaerfen(quelle, 0.4, f.sigma);
      EXPECT_NE(erwartet.daten, quelle.daten);
      EXPECT_EQ(strips.daten, erwartet.daten) << f.breite << " x " << f.hoehe << ", sigma " << f.sigma;
      EXPECT_EQ(ausgabe_schaerfen(quelle, 0.4, f.sigma, &vorrat).daten, erwartet.daten)
          << "kept, round " << runde << ": " << f.breite << " x " << f.hoehe << ", sigma " << f.sigma;
      if (runde == 0 && f.hoehe == 5) vorrat.leeren();
    }
  }
}

TEST(Schaerfen, StrengthZeroOrLessHandsTheSameImageBack) {
  for (double staerke : {0.0, -0.2}) {
    Srgb8Bild s = stufe(10, 200);
    const auto* vorher = s.daten.data();
    EXPECT_EQ(ausgabe_schaerfen(std::move(s), staerke).daten.data(), vorher);
  }
}

// An encoder that takes the rows as the sharpening finishes them, on another thread, gets the
// very bytes of sharpening first and encoding after; it never reads a row before it is final.
TEST(Schaerfen, EncoderTakingStripsAsTheyAreReadyGetsTheSameFile) {
  std::mt19937 zufall(5);
  Srgb8Bild quelle = bild_anlegen<Srgb8Bild>(257, 701);  // strips of 64 rows and a short last one
  for (auto& v : quelle.daten) v = static_cast<std::uint8_t>(zufall() % 256);
  const Bytes erwartet = _jpg_bytes(ausgabe_schaerfen(quelle, 0.5), 95, std::nullopt, std::nullopt);

  for (int lauf = 0; lauf < 3; ++lauf) {
    Srgb8Bild ziel = bild_roh<Srgb8Bild>(quelle.breite, quelle.hoehe);
    std::fill(ziel.daten.begin(), ziel.daten.end(), std::uint8_t{0});
    Zeilenstand stand(quelle.hoehe);
    auto schaerfung = std::async(std::launch::async, [&] { ausgabe_schaerfen_nach(quelle, ziel, 0.5, &stand); });
    int groesste = 0;
    const Bytes bytes = _jpg_bytes(ziel, 95, std::nullopt, std::nullopt, [&](int n) {
      const int da = stand.warten(n);
      EXPECT_GE(da, n);
      EXPECT_LE(da, quelle.hoehe);
      groesste = std::max(groesste, da);
      return da;
    });
    schaerfung.get();
    EXPECT_EQ(bytes, erwartet) << "run " << lauf;
    EXPECT_EQ(groesste, quelle.hoehe);
    EXPECT_EQ(stand.warten(quelle.hoehe + 100), quelle.hoehe);  // asking beyond the end is the end
  }
}

}  // namespace
}  // namespace quorvel
