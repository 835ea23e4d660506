#include "develop/dekodieren/farbschritt.h"

#include "develop/dekodieren/lichter.h"
#include "develop/prozessor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quorvel {
namespace {

// Every form of the step gives the samples of one pixel at a time, pixel for pixel: on pixels
// in and beyond the 16-bit range's ends (sums below 0 and above 65535), with matrices of both
// signs, the blending on and off (with pixels above the clip level among the groups the wider
// forms take together), and a count that leaves pixels over at the end of every form's steps.
TEST(Farbschritt, EveryFormGivesTheSamplesOfOnePixelAtATime) {
  std::mt19937 zufall(17);
  std::uniform_real_distribution<float> eintrag(-2.5f, 3.0f);
  const float pre_mul[4] = {1.0f, 0.62f, 0.8f, 0.62f};
  std::vector<int> formen = {1};
#if defined(QUORVEL_AVX2_FARBE)
  if (mit_avx2()) formen.push_back(2);
#endif
  if (formen.size() == 1) RecordProperty("avx2", "not on this processor");
  for (int fall = 0; fall < 40; ++fall) {
    Farbschritt f;
    for (auto& zeile : f.m)
      for (float& x : zeile) x = eintrag(zufall);
    f.mischen = fall % 2 == 1;
    f.grenze = f.mischen ? lichter_grenze(3, pre_mul) : 0;
    const std::ptrdiff_t n = 1003;
    std::vector<std::uint16_t> bild(4 * static_cast<std::size_t>(n));
    for (auto& v : bild) {
      const auto r = static_cast<std::uint32_t>(zufall());
      v = static_cast<std::uint16_t>(r % 7 == 0 ? 65535 : r % 7 == 1 ? 0 : r >> 16);
    }
    auto als_pixel = [](std::vector<std::uint16_t>& b) { return reinterpret_cast<std::uint16_t(*)[4]>(b.data()); };
    std::vector<std::uint16_t> soll = bild;
    _farbschritt_an_ort_mit(0, f, als_pixel(soll), n);
    if (f.mischen) {
      // Something was blended: without the blending the samples differ.
      Farbschritt ohne = f;
      ohne.mischen = false;
      std::vector<std::uint16_t> ungemischt = bild;
      _farbschritt_an_ort_mit(0, ohne, als_pixel(ungemischt), n);
      ASSERT_NE(ungemischt, soll) << "nothing above the clip level";
    }
    for (std::size_t i = 3; i < bild.size(); i += 4) ASSERT_EQ(soll[i], bild[i]) << "the fourth sample changed";
    for (const int form : formen) {
      std::vector<std::uint16_t> ist = bild;
      _farbschritt_an_ort_mit(form, f, als_pixel(ist), n);
      std::size_t anders = 0, erstes = 0;
      for (std::size_t i = ist.size(); i-- > 0;)
        if (ist[i] != soll[i]) ++anders, erstes = i;
      EXPECT_EQ(anders, 0u) << "form " << form << ", case " << fall << ": the first at sample " << erstes << ", "
                            << ist[erstes] << " instead of " << soll[erstes];
    }
  }
}

}  // namespace
}  // namespace quorvel
