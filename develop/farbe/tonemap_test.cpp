#include "develop/farbe/tonemap.h"

#include "develop/farbe/farbe.h"
#include "develop/farbe/tonemap_block.h"
#include "develop/prozessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace quorvel {
namespace {

LinearBild grau(int b, int h, float wert) {
  LinearBild l = bild_anlegen<LinearBild>(b, h);
  std::fill(l.daten.begin(), l.daten.end(), wert);
  return l;
}

float y_von(const LinearBild& l, std::size_t pixel) {
  return luminanz(l.daten[3 * pixel], l.daten[3 * pixel + 1], l.daten[3 * pixel + 2]);
}

TEST(Tonemap, BlackStaysBlack) {
  for (double s : {0.0, 1.0}) {
    const LinearBild out = tonemap_brillant(grau(4, 4, 0.0f), s);
    for (float v : out.daten) EXPECT_EQ(v, 0.0f);
  }
}

TEST(Tonemap, DarkSceneGainIsClampedAtSixteen) {
  // Median luminance 0.001 would need gain 180.
  const LinearBild out = tonemap_brillant(grau(4, 4, 0.001f), 0.0);
  for (float v : out.daten) EXPECT_FLOAT_EQ(v, 0.016f);
}

TEST(Tonemap, MiddleGreyStaysMiddleGrey) {
  const LinearBild out = tonemap_brillant(grau(8, 8, 0.05f), 1.0);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_NEAR(y_von(out, i), 0.18f, 1e-6);
}

TEST(Tonemap, StrengthZeroIsTheAnchorAloneClipped) {
  // A negative sample is clipped to 0 before the luminance is taken.
  LinearBild in = bild_anlegen<LinearBild>(4, 1);
  in.daten = {0.09f, 0.09f, 0.09f, 0.09f, 0.09f, 0.09f, 0.9f, 0.9f, 0.9f, -0.5f, 0.6f, 0.6f};
  const LinearBild out = tonemap_brillant(in, 0.0);
  // Y = 0.09, 0.09, 0.9 and 0.7152·0.6 + 0.0722·0.6 = 0.47244; the median lies halfway between
  // 0.09 and 0.47244 at 0.28122, so the gain is 0.18 / 0.28122 = 0.640068.
  const float erwartet[] = {0.0576061f, 0.0576061f, 0.0576061f, 0.0576061f, 0.0576061f, 0.0576061f,
                            0.5760614f, 0.5760614f, 0.5760614f, 0.0f, 0.3840410f, 0.3840410f};
  for (std::size_t i = 0; i < in.daten.size(); ++i) EXPECT_NEAR(out.daten[i], erwartet[i], 1e-6) << i;
}

TEST(Tonemap, BrilliantGreyValuesWorkedOutByHand) {
  // Grey pixels of Y 0.02, 0.1, 0.1 and 4.0: median 0.1, gain 1.8, so 0.036, 0.18, 0.18, 7.2;
  // white point at the 99.9th percentile 7.17894. Middle grey keeps 0.18·(1 + 0.18/w²)/1.18
  // = 0.156798 (no lift at or above grey); 0.036 rolls off to 0.034789 and is lifted halfway
  // towards 0.034789^0.85 with blend (1 − 0.034789/0.18)·0.5; 7.2 clips at 1.
  LinearBild in = bild_anlegen<LinearBild>(4, 1);
  const float y[] = {0.02f, 0.1f, 0.1f, 4.0f};
  for (std::size_t i = 0; i < 4; ++i) std::fill_n(in.daten.begin() + 3 * i, 3, y[i]);
  const LinearBild out = tonemap_brillant(in, 1.0);
  const float erwartet[] = {0.0439623f, 0.1567977f, 0.1567977f, 1.0f};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(out.daten[3 * i + k], erwartet[i], 2e-6) << i;
}

TEST(Tonemap, HighlightsRollOffKeepingHueAndOrder) {
  // Grey 0.1 (anchored to 0.18) with a ramp of warm highlights up to 20 times brighter.
  LinearBild in = grau(100, 10, 0.1f);
  for (std::size_t i = 0; i < 20; ++i) {
    const float y = 0.2f + 0.1f * static_cast<float>(i * i);
    in.daten[3 * i] = 1.1f * y;
    in.daten[3 * i + 1] = y;
    in.daten[3 * i + 2] = 0.9f * y;
  }
  const LinearBild out = tonemap_brillant(in, 1.0);
  for (float v : out.daten) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  for (std::size_t i = 0; i < 20; ++i) {
    const float y_anker = 1.8f * y_von(in, i);
    EXPECT_LT(y_von(out, i), y_anker) << i;  // compressed
    if (out.daten[3 * i] >= 1.0f) continue;  // clipped: hue may shift there
    EXPECT_NEAR(out.daten[3 * i] / out.daten[3 * i + 1], 1.1f, 1e-4) << i;
    EXPECT_NEAR(out.daten[3 * i + 2] / out.daten[3 * i + 1], 0.9f, 1e-4) << i;
    if (i > 0) {
      EXPECT_GT(y_von(out, i), y_von(out, i - 1)) << i;
    }
  }
}

TEST(Tonemap, ShadowsAreLiftedButStayBelowGrey) {
  LinearBild in = grau(10, 10, 0.1f);
  for (std::size_t i = 0; i < 10; ++i) std::fill_n(in.daten.begin() + 3 * i, 3, 0.002f);
  const LinearBild neutral = tonemap_brillant(in, 0.0);
  const LinearBild brillant = tonemap_brillant(in, 1.0);
  EXPECT_GT(brillant.daten[0], neutral.daten[0]);
  EXPECT_LT(brillant.daten[0], 0.18f);
}

// Samples below 0 are black: for the luminance that anchors and rolls off the picture too, not
// only in the result.
TEST(Tonemap, NegativeSamplesCountAsBlack) {
  std::mt19937 zufall(3);
  std::uniform_real_distribution<float> wert(-0.2f, 4.0f);
  LinearBild in = bild_anlegen<LinearBild>(19, 23);
  for (float& v : in.daten) v = wert(zufall) * wert(zufall) / 4.0f;
  LinearBild geklippt = in;
  for (float& v : geklippt.daten) v = std::max(v, 0.0f);
  ASSERT_NE(in.daten, geklippt.daten);
  for (double s : {0.0, 1.0})
    EXPECT_EQ(tonemap_brillant(in, s).daten, tonemap_brillant(geklippt, s).daten) << "strength " << s;
}

#if defined(QUORVEL_AVX2_TONEMAP)
// The AVX2 build of the blocks gives the very samples of the build for every processor: black,
// the shadows the lift works on, middle grey, highlights far above the white point, for the
// gains, white points and strengths the picture can bring, in full blocks and a short one.
TEST(Tonemap, TheAvx2BuildGivesTheSameSamples) {
  if (!mit_avx2()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 zufall(7);
  std::uniform_real_distribution<float> hell(0.0f, 1.0f);
  std::uniform_real_distribution<float> exponent(-20.0f, 4.0f);
  const std::ptrdiff_t n = 3 * tonemap_block::BLOCK + 37;
  std::vector<float> quelle(static_cast<std::size_t>(3 * n));
  for (std::size_t i = 0; i < quelle.size(); ++i)
    quelle[i] = i % 97 == 0 ? 0.0f : hell(zufall) * std::exp2(exponent(zufall));
  struct Satz {
    float gain, w, s;
  };
  for (const Satz satz : {Satz{1.0f, 1.0f, 1.0f}, Satz{16.0f, 3.7f, 1.0f}, Satz{0.0625f, 250.0f, 0.4f},
                          Satz{2.3f, 1.8f, 0.05f}}) {
    std::vector<float> basis = quelle, avx2 = quelle;
    for (std::ptrdiff_t a = 0; a < n; a += tonemap_block::BLOCK) {
      const std::ptrdiff_t m = std::min(tonemap_block::BLOCK, n - a);
      tonemap_block::block_abbilden(basis.data() + 3 * a, m, satz.gain, satz.w * satz.w, satz.s);
      _tonemap_block_avx2(avx2.data() + 3 * a, m, satz.gain, satz.w * satz.w, satz.s);
    }
    EXPECT_NE(basis, quelle);
    EXPECT_EQ(std::memcmp(basis.data(), avx2.data(), basis.size() * sizeof(float)), 0) << "gain " << satz.gain;
  }
}
#endif

}  // namespace
}  // namespace quorvel
