#include "develop/perzentil.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quorvel {

namespace {

// Maps a float to an unsigned key with the same order (negative values flipped below the
// positive ones), so that a histogram over the key's top bits is ordered like the values.
inline std::uint32_t schluessel(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

constexpr int FACH_BITS = 16;
constexpr std::size_t FAECHER = std::size_t{1} << FACH_BITS;

// Radix selection: one parallel pass counts the values per bin of the key's top 16 bits, the
// bins holding ranks i and i+1 are found from the running counts, and only the values of those
// bins are gathered and ordered with nth_element. Exact, O(n), and the gathered set is small
// for real images.
class Auswahl {
 public:
  Auswahl(std::span<const float> werte, float untergrenze, bool gefiltert)
      : werte_(werte), untergrenze_(untergrenze), gefiltert_(gefiltert) {
    zaehlen();
  }

  std::size_t anzahl() const { return anzahl_; }

  // v[i] and v[i+1] (the latter only when i + 1 < n) of the sorted (filtered) values.
  std::pair<float, float> raenge(std::size_t i) const {
    const std::size_t j = std::min(i + 1, anzahl_ - 1);
    std::size_t fach_i = 0, fach_j = 0, vor_i = 0, vor_j = 0, summe = 0;
    bool i_da = false;
    for (std::size_t f = 0; f < FAECHER; ++f) {
      const std::size_t neu = summe + histogramm_[f];
      if (!i_da && i < neu) { fach_i = f; vor_i = summe; i_da = true; }
      if (j < neu) { fach_j = f; vor_j = summe; break; }
      summe = neu;
    }
    // Gathered in parallel, each thread into its own part; the order does not matter, since
    // equal keys are equal values.
    std::vector<float> kandidaten;
    kandidaten.reserve(histogramm_[fach_i] + (fach_j != fach_i ? histogramm_[fach_j] : 0));
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(werte_.size());
#pragma omp parallel num_threads(threads_)
    {
      std::vector<float> lokal;
#pragma omp for schedule(static) nowait
      for (std::ptrdiff_t k = 0; k < n; ++k) {
        const float w = werte_[static_cast<std::size_t>(k)];
        if (!zaehlt(w)) continue;
        const std::size_t f = schluessel(w) >> (32 - FACH_BITS);
        if (f == fach_i || f == fach_j) lokal.push_back(w);
      }
#pragma omp critical
      kandidaten.insert(kandidaten.end(), lokal.begin(), lokal.end());
    }
    // Candidates are in key order by bin, so the bin of i comes first.
    auto nach_schluessel = [](float a, float b) { return schluessel(a) < schluessel(b); };
    const std::size_t pos_i = i - vor_i;
    std::nth_element(kandidaten.begin(), kandidaten.begin() + static_cast<std::ptrdiff_t>(pos_i),
                     kandidaten.end(), nach_schluessel);
    const float vi = kandidaten[pos_i];
    const std::size_t pos_j = (fach_j == fach_i ? 0 : histogramm_[fach_i]) + (j - vor_j);
    std::nth_element(kandidaten.begin() + static_cast<std::ptrdiff_t>(pos_i),
                     kandidaten.begin() + static_cast<std::ptrdiff_t>(pos_j), kandidaten.end(),
                     nach_schluessel);
    return {vi, kandidaten[pos_j]};
  }

 private:
  bool zaehlt(float w) const { return !gefiltert_ || w > untergrenze_; }

  void zaehlen() {
    histogramm_.assign(FAECHER, 0);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(werte_.size());
    // Small sets are not worth the threads' private histograms.
    threads_ = n < (std::ptrdiff_t{1} << 20) ? 1 : omp_get_max_threads();
#pragma omp parallel num_threads(threads_)
    {
      std::vector<std::size_t> lokal(FAECHER, 0);
#pragma omp for schedule(static) nowait
      for (std::ptrdiff_t k = 0; k < n; ++k) {
        const float w = werte_[static_cast<std::size_t>(k)];
        if (zaehlt(w)) ++lokal[schluessel(w) >> (32 - FACH_BITS)];
      }
#pragma omp critical
      for (std::size_t f = 0; f < FAECHER; ++f) histogramm_[f] += lokal[f];
    }
    anzahl_ = 0;
    for (std::size_t c : histogramm_) anzahl_ += c;
  }

  std::span<const float> werte_;
  float untergrenze_;
  bool gefiltert_;
  std::vector<std::size_t> histogramm_;
  std::size_t anzahl_ = 0;
  int threads_ = 1;
};

double interpolieren(const Auswahl& auswahl, double p) {
  const std::size_t n = auswahl.anzahl();
  const double k = p / 100.0 * static_cast<double>(n - 1);
  const double k_fest = std::clamp(k, 0.0, static_cast<double>(n - 1));
  const auto i = static_cast<std::size_t>(k_fest);
  const auto [vi, vj] = auswahl.raenge(i);
  if (i == n - 1) return vi;
  return static_cast<double>(vi) +
         (static_cast<double>(vj) - static_cast<double>(vi)) * (k_fest - static_cast<double>(i));
}

}  // namespace

double Perzentil(std::span<const float> werte, double p) {
  if (werte.empty()) throw std::invalid_argument("Perzentil einer leeren Menge");
  return interpolieren(Auswahl(werte, 0.0f, false), p);
}

std::optional<double> Perzentil_ueber(std::span<const float> werte, double p, float untergrenze) {
  Auswahl auswahl(werte, untergrenze, true);
  if (auswahl.anzahl() == 0) return std::nullopt;
  return interpolieren(auswahl, p);
}

}  // namespace quorvel
