/*
 * Turns histogram counts over ordered bins into exact percentiles. The count of values above the
 * bound is completed first, then planning turns each question into two ranks and the bins holding
 * them, and evaluation selects those ranks from the values gathered out of these bins. The two
 * public functions at the end send a stored span through the same path as a single question. The
 * histograms live per thread and are overwritten by that thread's next call.
 */
#include "develop/farbe/perzentil.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvel {

namespace perzentil_intern {

int threads_fuer(std::ptrdiff_t n) {
  // Small sets are not worth the threads' private histograms.
  return n < (std::ptrdiff_t{1} << 20) ? 1 : omp_get_max_threads();
}

Zaehlung& zaehlung_des_fadens(int welche) {
  // Two slots, because the calling thread also works in the parallel team: with one, clearing its
  // share would wipe the total.
  thread_local Zaehlung z[2];
  return z[welche];
}

void ueber_ableiten(Zaehlung& z, float untergrenze) {
  const std::size_t grenzfach = fach(untergrenze);
  z.ueber.assign(FAECHER, 0);
  // No value is greater than NaN: then only the counts one by one (all zero) hold.
  if (!std::isnan(untergrenze))
    for (std::size_t f = grenzfach + 1; f < NAN_AB; ++f) z.ueber[f] = z.alle[f];
  // Fills the bins counted one by one. With an infinite bound, its own bin is NAN_AB, so index 1
  // serves it and index 0 stays zero.
  for (std::size_t f = 0; f < FAECHER; ++f)
    if (const std::size_t r = rand_index(f, grenzfach); r < RAND_FAECHER) z.ueber[f] = z.rand[r];
}

Plan planen(const Zaehlung& z, std::span<const PerzentilFrage> fragen) {
  Plan plan;
  plan.gesucht.assign(FAECHER, 0);
  for (const auto& frage : fragen) {
    Plan::Antwort a;
    a.nur_ueber = frage.nur_ueber_grenze;
    const std::vector<std::size_t>& h = a.nur_ueber ? z.ueber : z.alle;
    std::size_t anzahl = 0;
    for (std::size_t c : h) anzahl += c;
    if (anzahl > 0) {
      a.leer = false;
      const double k = std::clamp(frage.p / 100.0 * static_cast<double>(anzahl - 1), 0.0,
                                  static_cast<double>(anzahl - 1));
      const auto i = static_cast<std::size_t>(k);
      const std::size_t j = std::min(i + 1, anzahl - 1);
      a.letzter = i == anzahl - 1;
      a.anteil = k - static_cast<double>(i);
      std::size_t vor_i = 0, vor_j = 0, summe = 0;
      bool i_da = false;
      // Bin f holds ranks summe to neu - 1. Counts 2, 0, 3 and p = 30 give k = 1.2, so rank 1 lies
      // in bin 0 and rank 2 in bin 2; pos_i is 1 and pos_j is 2 + 0.
      for (std::size_t f = 0; f < FAECHER; ++f) {
        const std::size_t neu = summe + h[f];
        if (!i_da && i < neu) {
          a.fach_i = f;
          vor_i = summe;
          i_da = true;
        }
        if (j < neu) {
          a.fach_j = f;
          vor_j = summe;
          break;
        }
        summe = neu;
      }
      // Positions among the candidates of both bins, those of bin i first.
      a.pos_i = i - vor_i;
      a.pos_j = (a.fach_j == a.fach_i ? 0 : h[a.fach_i]) + (j - vor_j);
      plan.gesucht[a.fach_i] = plan.gesucht[a.fach_j] = 1;
    }
    plan.antworten.push_back(a);
  }
  return plan;
}

std::vector<std::optional<Rangpaar>> auswerten(const Plan& plan, const std::vector<float>& kandidaten,
                                               float untergrenze) {
  std::vector<std::optional<Rangpaar>> ergebnis;
  // Comparing keys keeps a valid order even with NaN, which a plain float comparison would not.
  auto nach_schluessel = [](float a, float b) { return schluessel(a) < schluessel(b); };
  for (const auto& a : plan.antworten) {
    if (a.leer) {
      ergebnis.emplace_back();
      continue;
    }
    // The values of the answer's set in its two bins; ordering them by key puts bin i first.
    std::vector<float> v;
    // The candidates serve all questions, so each answer filters out its own, by the test used in
    // counting; otherwise the positions would not fit.
    for (float w : kandidaten) {
      const std::size_t f = fach(w);
      if ((f == a.fach_i || f == a.fach_j) && (!a.nur_ueber || w > untergrenze)) v.push_back(w);
    }
    const auto i = v.begin() + static_cast<std::ptrdiff_t>(a.pos_i);
    std::nth_element(v.begin(), i, v.end(), nach_schluessel);
    const auto j = v.begin() + static_cast<std::ptrdiff_t>(a.pos_j);
    // Since j is i or i + 1, this leaves the smallest remaining key at i.
    std::nth_element(i, j, v.end(), nach_schluessel);
    ergebnis.push_back(Rangpaar{*i, *j, a.anteil, a.letzter});
  }
  return ergebnis;
}

}  // namespace perzentil_intern

double Rangpaar::wert(float faktor) const {
  const double u = unten * faktor, o = oben * faktor;
  return letzter ? u : u + (o - u) * anteil;
}

namespace {

std::optional<Rangpaar> aus_menge(std::span<const float> werte, double p, bool nur_ueber,
                                  float untergrenze) {
  const PerzentilFrage frage{p, nur_ueber};
  return perzentile(
      static_cast<std::ptrdiff_t>(werte.size()),
      [werte](std::ptrdiff_t k) { return werte[static_cast<std::size_t>(k)]; }, untergrenze,
      std::span(&frage, 1))[0];
}

}  // namespace

double Perzentil(std::span<const float> werte, double p) {
  if (werte.empty()) throw std::invalid_argument("Perzentil einer leeren Menge");
  // The bound 0 has no effect here, as the question covers all values.
  return aus_menge(werte, p, false, 0.0f)->wert();
}

std::optional<double> Perzentil_ueber(std::span<const float> werte, double p, float untergrenze) {
  const auto r = aus_menge(werte, p, true, untergrenze);
  if (!r) return std::nullopt;
  return r->wert();
}

}  // namespace quorvel
