#pragma once
// Exact percentiles of large sample sets by selection, never by a full sort.

#include "develop/ausnahmen.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// The p-th percentile (p in 0…100) with linear interpolation between closest ranks: with the
// values sorted into v[0…n−1] and k = p/100·(n−1), i = ⌊k⌋, the result is
// v[i] + (v[i+1] − v[i])·(k − i), or v[i] when i = n − 1. Computed in double precision.
// Throws std::invalid_argument for an empty set.
double Perzentil(std::span<const float> werte, double p);

// The same percentile over only those values that are greater than untergrenze; nothing when
// no value is.
std::optional<double> Perzentil_ueber(std::span<const float> werte, double p, float untergrenze);

// A percentile's two closest ranks, v[i] and v[i+1] (v[i] again when i = n − 1), and k − i.
struct Rangpaar {
  float unten = 0.0f, oben = 0.0f;
  double anteil = 0.0;
  bool letzter = false;  // i = n − 1: the percentile is v[i] itself
  // The percentile of the values each multiplied by faktor > 0 in float, as a caller scaling
  // them would compute them: such a product keeps the values' order, so its ranks are these.
  double wert(float faktor = 1.0f) const;
};

// One percentile asked of a set: over all values, or over those above the set's lower bound.
struct PerzentilFrage {
  double p;
  bool nur_ueber_grenze = false;
};

namespace perzentil_intern {

// Maps a float to an unsigned key with the same order (negative values flipped below the
// positive ones), so that a histogram over the key's top bits is ordered like the values.
inline std::uint32_t schluessel(float f) {
  const auto u = std::bit_cast<std::uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

constexpr int FACH_BITS = 16;
constexpr std::size_t FAECHER = std::size_t{1} << FACH_BITS;
inline std::size_t fach(float f) { return schluessel(f) >> (32 - FACH_BITS); }
// The first bin of positive infinity and the NaNs above it: NaN lies in the order above every
// number, yet is never greater than the bound.
constexpr std::size_t NAN_AB = (0xff800000u >> (32 - FACH_BITS));
// The bins whose values are counted against the bound one by one: the bound's own, and those
// from NAN_AB on (index 1 + bin - NAN_AB). In every other bin all values lie above the bound,
// or none (the bins are ordered like the values).
constexpr std::size_t RAND_FAECHER = 1 + (FAECHER - NAN_AB);
inline std::size_t rand_index(std::size_t f, std::size_t grenzfach) {
  return f >= NAN_AB ? 1 + (f - NAN_AB) : f == grenzfach ? 0 : RAND_FAECHER;
}

// Values taken a block at a time.
constexpr std::ptrdiff_t BLOCK = 256;

// Counts per bin, of all values and of those above the bound; rand counts those above the
// bound in the bins that rand_index names, in its order.
// bereiche holds, for every block of values, the lowest bin of its values and the highest (the
// first in the upper 16 bits).
struct Zaehlung {
  std::vector<std::size_t> alle, ueber, rand;
  std::vector<std::uint32_t> bereiche;
};

// z.ueber, from the counts of all values and z.rand.
void ueber_ableiten(Zaehlung& z, float untergrenze);

// Which bins hold the ranks the questions need, found from the counts.
struct Plan {
  struct Antwort {
    bool leer = true;
    bool nur_ueber = false;
    std::size_t fach_i = 0, fach_j = 0, pos_i = 0, pos_j = 0;
    double anteil = 0.0;
    bool letzter = false;
  };
  std::vector<Antwort> antworten;
  std::vector<std::uint8_t> gesucht;  // per bin: 1 when its values are gathered
};

// Counts kept by the calling thread from call to call: 0 for a call's total, 1 for a thread's
// share of it.
Zaehlung& zaehlung_des_fadens(int welche);

Plan planen(const Zaehlung& z, std::span<const PerzentilFrage> fragen);
std::vector<std::optional<Rangpaar>> auswerten(const Plan& plan, const std::vector<float>& kandidaten,
                                               float untergrenze);
int threads_fuer(std::ptrdiff_t n);

}  // namespace perzentil_intern

// Percentiles of n values that are computed by wert(k), k in [0, n), rather than stored; wert
// must give the same value for the same k each time. However many questions, two passes over
// the values: one counts them per bin of their order key, one gathers the values of the few
// bins that hold the ranks asked for, which are then ordered by selection. Exact, O(n). An
// answer is empty when its set is.
template <class Wert>
std::vector<std::optional<Rangpaar>> perzentile(std::ptrdiff_t n, const Wert& wert, float untergrenze,
                                                std::span<const PerzentilFrage> fragen) {
  namespace pi = perzentil_intern;
  bool ueber = false;
  for (const auto& f : fragen) ueber = ueber || f.nur_ueber_grenze;
  // The counts stay with each thread from call to call: taking their 512 KiB afresh for every
  // call costs more than the counting where fresh pages come dear (Windows, where blocks of
  // this size come straight from the system and go back to it).
  // All values are counted per bin in any case; those above the bound only where a bin holds
  // values on both sides of it, so that each value costs a single count.
  pi::Zaehlung& z = pi::zaehlung_des_fadens(0);
  z.alle.assign(pi::FAECHER, 0);
  z.rand.assign(ueber ? pi::RAND_FAECHER : 0, 0);
  z.bereiche.resize(static_cast<std::size_t>((n + pi::BLOCK - 1) / pi::BLOCK));
  std::uint32_t* const bereiche = z.bereiche.data();
  const std::size_t grenzfach = pi::fach(untergrenze);
  const int threads = pi::threads_fuer(n);
  // A thread whose memory fails still takes part in the loop (every thread of the team must),
  // but does nothing; the failure is thrown after the region.
  Ausnahmen ausnahmen;
#pragma omp parallel num_threads(threads)
  {
    pi::Zaehlung& lokal = pi::zaehlung_des_fadens(1);
    std::vector<std::size_t>& lokal_alle = lokal.alle;
    std::vector<std::size_t>& lokal_rand = lokal.rand;
    const bool bereit = ausnahmen.fangen([&] {
      lokal_alle.assign(pi::FAECHER, 0);
      lokal_rand.assign(ueber ? pi::RAND_FAECHER : 0, 0);
    });
    // Block by block: the values first (a loop the compiler runs several at a time), then
    // their counts (each value once), and the range of bins the block's values fall in.
#pragma omp for schedule(static) nowait
    for (std::ptrdiff_t a = 0; a < n; a += pi::BLOCK) {
      if (!bereit) continue;
      const std::ptrdiff_t m = std::min(pi::BLOCK, n - a);
      alignas(64) float w[pi::BLOCK];
      for (std::ptrdiff_t k = 0; k < m; ++k) w[k] = wert(a + k);
      std::size_t tief = pi::FAECHER - 1, hoch = 0;
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        const std::size_t f = pi::fach(w[k]);
        ++lokal_alle[f];
        if (ueber && (f == grenzfach || f >= pi::NAN_AB)) lokal_rand[pi::rand_index(f, grenzfach)] += w[k] > untergrenze;
        tief = std::min(tief, f);
        hoch = std::max(hoch, f);
      }
      bereiche[a / pi::BLOCK] = static_cast<std::uint32_t>(tief << 16 | hoch);
    }
#pragma omp critical
    if (bereit) {
      for (std::size_t f = 0; f < pi::FAECHER; ++f) z.alle[f] += lokal_alle[f];
      for (std::size_t r = 0; r < z.rand.size(); ++r) z.rand[r] += lokal_rand[r];
    }
  }
  ausnahmen.weiterwerfen();
  if (ueber) pi::ueber_ableiten(z, untergrenze);
  const pi::Plan plan = pi::planen(z, fragen);
  // Gathered in parallel, each thread into its own part; the order does not matter, since
  // equal keys are equal values. Only blocks with values in the range of a bin sought are read
  // again.
  std::vector<std::size_t> faecher;
  for (const auto& a : plan.antworten)
    if (!a.leer) faecher.insert(faecher.end(), {a.fach_i, a.fach_j});
  const std::size_t* const gesuchte = faecher.data();
  const std::size_t gesucht = faecher.size();
  std::vector<float> kandidaten;
#pragma omp parallel num_threads(threads)
  {
    std::vector<float> lokal;
    bool bereit = true;
#pragma omp for schedule(static) nowait
    for (std::ptrdiff_t a = 0; a < n; a += pi::BLOCK) {
      if (!bereit) continue;
      const std::uint32_t bereich = bereiche[a / pi::BLOCK];
      bool darin = false;
      for (std::size_t g = 0; g < gesucht; ++g)
        darin |= (bereich >> 16) <= gesuchte[g] && gesuchte[g] <= (bereich & 0xffffu);
      if (!darin) continue;
      const std::ptrdiff_t m = std::min(pi::BLOCK, n - a);
      alignas(64) float w[pi::BLOCK];
      for (std::ptrdiff_t k = 0; k < m; ++k) w[k] = wert(a + k);
      for (std::ptrdiff_t k = 0; k < m && bereit; ++k)
        if (plan.gesucht[pi::fach(w[k])]) bereit = ausnahmen.fangen([&] { lokal.push_back(w[k]); });
    }
#pragma omp critical
    if (bereit) ausnahmen.fangen([&] { kandidaten.insert(kandidaten.end(), lokal.begin(), lokal.end()); });
  }
  ausnahmen.weiterwerfen();
  return pi::auswerten(plan, kandidaten, untergrenze);
}

}  // namespace quorvel
