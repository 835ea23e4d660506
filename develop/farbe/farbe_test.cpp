#include "develop/farbe/farbe.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quorvel {
namespace {

TEST(Farbe, TransferCurveKnownPoints) {
  EXPECT_FLOAT_EQ(linear_zu_srgb(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(linear_zu_srgb(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(linear_zu_srgb(2.0f), 1.0f);   // clipped
  EXPECT_FLOAT_EQ(linear_zu_srgb(-1.0f), 0.0f);  // clipped
  EXPECT_FLOAT_EQ(linear_zu_srgb(0.001f), 0.01292f);
  EXPECT_NEAR(linear_zu_srgb(0.18f), 0.4613561f, 1e-6);
  EXPECT_NEAR(srgb_zu_linear(0.5f), 0.2140411f, 1e-6);
  EXPECT_FLOAT_EQ(srgb_zu_linear(0.04f), 0.04f / 12.92f);
  for (float x = 0.0f; x <= 1.0f; x += 0.01f) EXPECT_NEAR(srgb_zu_linear(linear_zu_srgb(x)), x, 1e-5);
  EXPECT_EQ(linear_zu_srgb8(1.0f), 255);
  EXPECT_EQ(linear_zu_srgb8(0.5f), 188);
}

// The tone curve's power, both the C library's and the one Windows uses: within one float ulp
// of the exact value over the whole range it is used on.
TEST(Farbe, PowerWithinOneUlp) {
  for (const float y : {0.85f, 2.4f, 1.0f / 2.4f})
  for (auto* potenz : {&quorvel::potenz, &potenz_doppelt}) {
    int abweichend = 0;
    for (int i = 0; i <= 200000; ++i) {
      const float x = static_cast<float>(1e-6 * std::pow(1e6, i / 200000.0));
      const float genau = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
      const float p = potenz(x, y);
      if (p != genau) {
        ++abweichend;
        EXPECT_TRUE(p == std::nextafter(genau, 0.0f) || p == std::nextafter(genau, 2.0f))
            << "x=" << x << " y=" << y << ": " << p << " for " << genau;
      }
    }
    EXPECT_LT(abweichend, 400) << "y=" << y;  // glibc: about 130 near ties; ours: none
  }
  EXPECT_EQ(potenz_doppelt(1.0f, 0.85f), 1.0f);
  EXPECT_EQ(potenz_doppelt(0.25f, 0.5f), 0.5f);
  EXPECT_EQ(potenz_doppelt(0.125f, 2.0f), 0.015625f);
}

// The gain map's log2, both ways, over the ratios it meets (far below and far above 1).
TEST(Farbe, Log2WithinOneUlp) {
  for (auto* l2 : {&logarithmus2, +[](float x) { return static_cast<float>(log2_doppelt(x)); }}) {
    for (int i = 0; i <= 200000; ++i) {
      const float x = static_cast<float>(1e-8 * std::pow(1e16, i / 200000.0));
      const float genau = static_cast<float>(std::log2(static_cast<double>(x)));
      const float l = l2(x);
      EXPECT_TRUE(l == genau || l == std::nextafter(genau, -1e9f) || l == std::nextafter(genau, 1e9f))
          << "x=" << x << ": " << l << " for " << genau;
    }
    EXPECT_EQ(l2(1.0f), 0.0f);
    EXPECT_EQ(l2(0.25f), -2.0f);
    EXPECT_EQ(l2(1024.0f), 10.0f);
  }
}

// The power of many values at once is the very one of one value at a time: for every float the
// tone curve's lift raises (1e-6 to 1, to 0.85), and over a sweep of all bit patterns with
// powers that reach the C library's ways for overflow, underflow and special arguments.
TEST(Farbe, ManyPowersAreTheBitsOfOne) {
  auto gleich = [](float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
  };
  constexpr std::size_t STUECK = 1 << 16;
  std::vector<float> x, p;
  x.reserve(STUECK);
  int abweichend = 0;
  auto pruefen = [&](float y) {
    p.resize(x.size());
    potenzen(x.data(), y, p.data(), static_cast<std::ptrdiff_t>(x.size()));
    for (std::size_t k = 0; k < x.size(); ++k)
      if (!gleich(p[k], potenz(x[k], y)) && ++abweichend <= 10)
        ADD_FAILURE() << "x=" << x[k] << " (" << std::bit_cast<std::uint32_t>(x[k]) << ") y=" << y << ": " << p[k]
                      << " for " << potenz(x[k], y);
    x.clear();
  };
  for (std::uint32_t u = std::bit_cast<std::uint32_t>(1e-6f); u <= std::bit_cast<std::uint32_t>(1.0f); ++u) {
    x.push_back(std::bit_cast<float>(u));
    if (x.size() == STUECK) pruefen(0.85f);
  }
  pruefen(0.85f);
  for (const float y : {0.85f, 1.0f / 2.4f, 2.4f, -1.5f, 40.0f, -40.0f, 126.5f, 1e-30f, 0.0f, -0.0f,
                        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    for (std::uint64_t u = 0; u <= 0xffffffffu; u += 4099) {
      x.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(u)));
      if (x.size() == STUECK) pruefen(y);
    }
    pruefen(y);
  }
  // In place, with a value in each group of four that takes another way.
  std::vector<float> an_ort, einzeln;
  for (int i = 0; i < 1001; ++i) an_ort.push_back(i % 4 == 3 ? -static_cast<float>(i) : static_cast<float>(i) / 1000.0f);
  for (float v : an_ort) einzeln.push_back(potenz(v, 0.85f));
  potenzen(an_ort.data(), 0.85f, an_ort.data(), static_cast<std::ptrdiff_t>(an_ort.size()));
  for (std::size_t k = 0; k < an_ort.size(); ++k) EXPECT_TRUE(gleich(an_ort[k], einzeln[k])) << k;
  EXPECT_EQ(abweichend, 0);
}

// The array forms give the very bits of the one-by-one forms: over a sweep of the tone curve's
// range and the gain map's ratios, at the mantissa where the logarithm halves it, at powers of
// two, and for arguments they hand on (zero, subnormal, negative, infinite, NaN), in place too.
TEST(Farbe, ArrayFormsGiveTheSameBitsAsOneByOne) {
  auto gleich = [](float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
  };
  std::vector<float> x;
  for (std::uint32_t u = std::bit_cast<std::uint32_t>(1e-8f); u <= std::bit_cast<std::uint32_t>(1e8f); u += 613)
    x.push_back(std::bit_cast<float>(u));
  for (int e = -30; e <= 30; ++e)
    for (std::uint32_t mantisse : {0x000000u, 0x3504F2u, 0x3504F3u, 0x3504F4u, 0x3504F5u, 0x7FFFFFu})
      x.push_back(std::bit_cast<float>((static_cast<std::uint32_t>(e + 127) << 23) | mantisse));
  const std::vector<float> sonder = {0.0f, -0.0f, 1e-40f, -1.0f, std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::min()};
  std::vector<float> aus(x.size());

  for (const float y : {0.85f, 2.4f, 1.0f / 2.4f}) {
    potenz_doppelt_feld(x.data(), y, aus.data(), static_cast<std::ptrdiff_t>(x.size()));
    int abweichend = 0;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (!gleich(aus[k], potenz_doppelt(x[k], y)) && ++abweichend <= 5)
        ADD_FAILURE() << "x=" << x[k] << " y=" << y << ": " << aus[k] << " for " << potenz_doppelt(x[k], y);
    std::vector<float> alle = x;
    alle.insert(alle.end(), sonder.begin(), sonder.end());
    std::vector<float> an_ort = alle;
    potenzen(an_ort.data(), y, an_ort.data(), static_cast<std::ptrdiff_t>(an_ort.size()));
    for (std::size_t k = 0; k < alle.size(); ++k)
      if (!gleich(an_ort[k], potenz(alle[k], y)) && ++abweichend <= 10)
        ADD_FAILURE() << "potenzen x=" << alle[k] << " y=" << y << ": " << an_ort[k];
  }

  log2_doppelt_feld(x.data(), aus.data(), static_cast<std::ptrdiff_t>(x.size()));
  int abweichend = 0;
  for (std::size_t k = 0; k < x.size(); ++k)
    if (!gleich(aus[k], static_cast<float>(log2_doppelt(x[k]))) && ++abweichend <= 5)
      ADD_FAILURE() << "log2 x=" << x[k] << ": " << aus[k];
  std::vector<float> alle = x;
  alle.insert(alle.end(), sonder.begin(), sonder.end());
  std::vector<float> an_ort = alle;
  logarithmen2(an_ort.data(), an_ort.data(), static_cast<std::ptrdiff_t>(an_ort.size()));
  for (std::size_t k = 0; k < alle.size(); ++k)
    if (!gleich(an_ort[k], logarithmus2(alle[k])) && ++abweichend <= 10)
      ADD_FAILURE() << "logarithmen2 x=" << alle[k] << ": " << an_ort[k];
}

TEST(Farbe, LuminanceUsesRec709Weights) {
  LinearBild b = bild_anlegen<LinearBild>(3, 1);
  b.daten = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const Kanalbild y = luminanz(b);
  EXPECT_FLOAT_EQ(y.daten[0], 0.2126f);
  EXPECT_FLOAT_EQ(y.daten[1], 0.7152f);
  EXPECT_FLOAT_EQ(y.daten[2], 0.0722f);
}

// The table-driven encoding must give the very bytes of the per-sample formula.
TEST(Farbe, EncodingTableGivesTheFormulasBytes) {
  LinearBild b;
  std::uint32_t u = 0;
  const std::uint32_t eins = 0x3f800000u;
  for (u = 0; u <= eins + 64; u += 331) {  // every 331st float from 0 to just above 1
    float f;
    std::memcpy(&f, &u, sizeof f);
    b.daten.push_back(f);
  }
  for (float f : {-0.0f, -1e-9f, -5.0f, 1.0f, 7.5f, 0.0031308f, 0.5f}) b.daten.push_back(f);
  // Each code's first float and the float just below it, where a table step could go wrong.
  for (int k = 1; k <= 255; ++k) {
    std::uint32_t lo = 0, hi = eins;
    while (lo < hi) {
      const std::uint32_t mitte = lo + (hi - lo) / 2;
      if (linear_zu_srgb8(std::bit_cast<float>(mitte)) >= k) hi = mitte;
      else lo = mitte + 1;
    }
    b.daten.push_back(std::bit_cast<float>(lo - 1));
    b.daten.push_back(std::bit_cast<float>(lo));
  }
  while (b.daten.size() % 3) b.daten.push_back(0.25f);
  b.breite = static_cast<int>(b.daten.size() / 3);
  b.hoehe = 1;
  const Srgb8Bild s = srgb8_kodieren(b);
  for (std::size_t i = 0; i < b.daten.size(); ++i)
    ASSERT_EQ(s.daten[i], linear_zu_srgb8(b.daten[i])) << "sample " << b.daten[i];
}

TEST(Farbe, DecodingIsTheInverseCurveOfEachCode) {
  Srgb8Bild s = bild_anlegen<Srgb8Bild>(256, 1);
  for (int i = 0; i < 256 * 3; ++i) s.daten[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i / 3);
  const LinearBild l = srgb8_dekodieren(s);
  for (int k = 0; k < 256; ++k) {
    EXPECT_FLOAT_EQ(l.daten[static_cast<std::size_t>(3 * k)], srgb_zu_linear(static_cast<float>(k) / 255.0f));
    EXPECT_EQ(linear_zu_srgb8(l.daten[static_cast<std::size_t>(3 * k)]), k);
  }
}

}  // namespace
}  // namespace quorvel
