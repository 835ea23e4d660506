#include "develop/farbe/perzentil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quorvel {
namespace {

// The definition itself: sort, interpolate between closest ranks.
double durch_sortieren(std::vector<float> v, double p) {
  // v is a copy, so the caller's order survives the sort. It must not be empty, because size() − 1
  // would wrap.
  std::sort(v.begin(), v.end());
  const double k = p / 100.0 * static_cast<double>(v.size() - 1);
  const auto i = static_cast<std::size_t>(k);
  if (i == v.size() - 1) return v[i];
  // Widening before the subtraction matches the double arithmetic in Rangpaar::wert; a float
  // difference would be rounded first.
  return v[i] + (static_cast<double>(v[i + 1]) - v[i]) * (k - static_cast<double>(i));
}

TEST(Perzentil, SmallSetsMatchTheSortedDefinition) {
  const std::vector<std::vector<float>> mengen = {
      {5.0f}, {2.0f, 1.0f}, {3.0f, 1.0f, 2.0f}, {4.0f, -1.0f, 4.0f, 0.0f},
      {0.5f, 0.25f, 0.75f, 0.0f, 1.0f, 0.125f, 0.25f}};
  for (const auto& m : mengen)
    for (double p : {0.0, 1.0, 25.0, 50.0, 62.5, 99.9, 100.0})
      EXPECT_DOUBLE_EQ(Perzentil(m, p), durch_sortieren(m, p)) << m.size() << " values, p " << p;
}

TEST(Perzentil, LargeSetsWithTiesAndSignsMatchTheSortedDefinition) {
  // The fixed seed makes a failure repeatable from run to run.
  std::mt19937 zufall(7);
  std::lognormal_distribution<float> hell(-2.0f, 1.5f);
  std::vector<float> v(2'000'003);
  for (auto& x : v) x = hell(zufall) * ((zufall() % 7 == 0) ? -1.0f : 1.0f);
  // This gives 400001 equal values, all in one bin, so selection has to cope with a long run of
  // equal keys.
  for (std::size_t i = 0; i < v.size(); i += 5) v[i] = 0.18f;  // many ties
  for (double p : {0.0, 0.1, 25.0, 50.0, 99.5, 99.9, 100.0})
    EXPECT_DOUBLE_EQ(Perzentil(v, p), durch_sortieren(v, p)) << "p " << p;
}

TEST(Perzentil, FilteredSetCountsOnlyValuesAboveTheLimit) {
  const std::vector<float> v = {0.0f, 1e-7f, 0.5f, 0.1f, 0.3f, 0.0f};
  // Three values pass the bound: 0.1, 0.3 and 0.5. For p = 50, k = 0.5·2 = 1, which is exactly
  // 0.3; p = 0 gives the smallest passing value, not 0.
  EXPECT_DOUBLE_EQ(*Perzentil_ueber(v, 50.0, 1e-6f), 0.3f);
  EXPECT_DOUBLE_EQ(*Perzentil_ueber(v, 0.0, 1e-6f), 0.1f);
  EXPECT_FALSE(Perzentil_ueber(std::vector<float>(10, 0.0f), 50.0, 1e-6f).has_value());
  EXPECT_THROW(Perzentil(std::vector<float>{}, 50.0), std::invalid_argument);
}

// Values computed on the fly, several questions in one pass, filtered and not: each answer is
// the sorted definition over its own set, and scaling a pair gives the percentile of the scaled
// values as a caller would compute them.
TEST(Perzentil, ComputedValuesAnswerSeveralQuestionsAtOnce) {
  std::mt19937 zufall(11);
  std::lognormal_distribution<float> hell(-2.0f, 1.5f);
  std::vector<float> basis(1'500'007);
  for (auto& x : basis) x = hell(zufall) * ((zufall() % 5 == 0) ? -1.0f : 1.0f);
  for (std::size_t i = 0; i < basis.size(); i += 7) basis[i] = 0.0f;
  auto wert = [&](std::ptrdiff_t k) { return basis[static_cast<std::size_t>(k)] * 0.5f; };
  std::vector<float> alle, ueber;
  for (std::size_t k = 0; k < basis.size(); ++k) {
    alle.push_back(wert(static_cast<std::ptrdiff_t>(k)));
    // The comparison is strict, as in perzentile; a value equal to the bound belongs to neither
    // filtered set.
    if (alle.back() > 1e-3f) ueber.push_back(alle.back());
  }
  const PerzentilFrage fragen[] = {{50.0, true}, {99.9, false}, {0.0, true}, {100.0, false}, {37.5, false}};
  const auto antworten = perzentile(static_cast<std::ptrdiff_t>(basis.size()), wert, 1e-3f, fragen);
  ASSERT_EQ(antworten.size(), std::size(fragen));
  for (std::size_t i = 0; i < std::size(fragen); ++i) {
    const auto& menge = fragen[i].nur_ueber_grenze ? ueber : alle;
    ASSERT_TRUE(antworten[i]);
    EXPECT_DOUBLE_EQ(antworten[i]->wert(), durch_sortieren(menge, fragen[i].p)) << "question " << i;
    std::vector<float> skaliert(menge);
    for (auto& x : skaliert) x *= 3.7f;
    // Exact equality is meant here: scaling the two ranks in float must give the same bits as
    // scaling the whole set and sorting it.
    EXPECT_EQ(antworten[i]->wert(3.7f), durch_sortieren(skaliert, fragen[i].p)) << "question " << i;
  }
  // Nothing above the bound: that answer is empty, the others are not.
  const auto leer = perzentile(3, [](std::ptrdiff_t) { return 0.0f; }, 1e-6f, fragen);
  EXPECT_FALSE(leer[0]);
  EXPECT_TRUE(leer[1]);
}

// Values that change slowly, as a picture's do: most blocks of them lie wholly outside the bins
// an answer needs and are not read a second time, and the ranks asked for fall on the first and
// last values of a block and into the short last block. Each answer is still the sorted
// definition over its own set.
TEST(Perzentil, SlowlyChangingValuesMatchTheSortedDefinition) {
  std::vector<float> v(1'000'037);
  for (std::size_t k = 0; k < v.size(); ++k)
    v[k] = static_cast<float>(k / 256 + 1) * 1e-3f * (1.0f + 1e-4f * static_cast<float>(k * 7919 % 13));
  std::reverse(v.begin() + 300'000, v.begin() + 600'000);  // falling as well as rising
  auto wert = [&](std::ptrdiff_t k) { return v[static_cast<std::size_t>(k)]; };
  const float grenze = 2.0f;
  std::vector<float> ueber;
  for (float x : v)
    if (x > grenze) ueber.push_back(x);
  const double n = static_cast<double>(v.size() - 1);
  const PerzentilFrage fragen[] = {{0.0, false},         {256.0 / n * 100.0, false}, {255.0 / n * 100.0, false},
                                   {50.0, true},         {99.9, false},              {100.0, false},
                                   {37.5, true}};
  const auto antworten = perzentile(static_cast<std::ptrdiff_t>(v.size()), wert, grenze, fragen);
  for (std::size_t i = 0; i < std::size(fragen); ++i) {
    ASSERT_TRUE(antworten[i]) << "question " << i;
    EXPECT_DOUBLE_EQ(antworten[i]->wert(), durch_sortieren(fragen[i].nur_ueber_grenze ? ueber : v, fragen[i].p))
        << "question " << i;
  }
}

// Above the bound counts exactly what lies above it where a bin holds values on both sides
// (the bound's own bin, neighbours a float apart, values equal to it) and where NaN lies in the
// order above every number, yet is never greater than the bound; a NaN bound has nothing above.
TEST(Perzentil, ValuesBesideTheBoundAndNaNsCountOnlyWhenGreater) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const float grenze : {1e-6f, 0.18f, -0.5f, inf}) {
    SCOPED_TRACE(grenze);
    std::vector<float> v;
    float unten = grenze, oben = grenze;
    for (int i = 0; i < 40; ++i) {
      v.push_back(unten = std::nextafter(unten, -inf));
      v.push_back(oben = std::nextafter(oben, inf));
      v.push_back(std::nextafter(grenze, i % 2 ? inf : -inf));
      v.push_back(grenze);
      v.push_back(static_cast<float>(i) * 0.37f);
    }
    v.insert(v.end(), {nan, -nan, inf, inf, nan, -inf});
    std::vector<float> ueber;
    for (float x : v)
      if (x > grenze) ueber.push_back(x);
    for (double p : {0.0, 12.5, 50.0, 99.9, 100.0}) {
      const auto r = Perzentil_ueber(v, p, grenze);
      ASSERT_EQ(r.has_value(), !ueber.empty());
      // Between two infinities the interpolation is NaN either way.
      const double soll = ueber.empty() ? 0.0 : durch_sortieren(ueber, p);
      if (r && !(std::isnan(*r) && std::isnan(soll))) {
        EXPECT_DOUBLE_EQ(*r, soll) << "p " << p;
      }
    }
  }
  EXPECT_FALSE(Perzentil_ueber(std::vector<float>{1.0f, 2.0f, inf}, 50.0, nan).has_value());
}

}  // namespace
}  // namespace quorvel
