#include "develop/objektiv.h"

#include "texte/texte.h"
#include "texte/utf8.h"

#include <lensfun/lensfun.h>
#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel {

struct Objektivdaten::Db {
  lfDatabase lf;
};

Objektivdaten::Objektivdaten(const std::filesystem::path& ordner) : db_(std::make_unique<Db>()) {
  std::vector<std::filesystem::path> dateien;
  std::error_code fehler;
  for (const auto& e : std::filesystem::directory_iterator(ordner, fehler))
    if (e.path().extension() == ".xml") dateien.push_back(e.path());
  std::sort(dateien.begin(), dateien.end());
  for (const auto& d : dateien) {
    // Read here and handed over as text: lensfun's own file access would need the name in the
    // encoding its C library expects, which on Windows is not the one we hold.
    std::ifstream datei(d, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(datei), std::istreambuf_iterator<char>()};
    if (datei.bad() || text.empty()) continue;
    db_->lf.Load(pfad_utf8(d.filename()).c_str(), text.data(), text.size());
  }
}

Objektivdaten::~Objektivdaten() = default;

int Objektivdaten::objektive() const {
  int n = 0;
  if (const lfLens* const* l = db_->lf.GetLenses())
    for (; *l; ++l) ++n;
  return n;
}

const Objektivdaten& objektivdaten(const std::filesystem::path& ordner) {
  static std::mutex sperre;
  // Never destroyed: a thread may still use it while the program ends.
  static auto& geladen = *new std::map<std::filesystem::path, std::unique_ptr<Objektivdaten>>;
  std::lock_guard<std::mutex> halten(sperre);
  auto& d = geladen[ordner];
  if (!d) d = std::make_unique<Objektivdaten>(ordner);
  return *d;
}

std::string lensfun_version() {
  return std::to_string(LF_VERSION_MAJOR) + "." + std::to_string(LF_VERSION_MINOR) + "." +
         std::to_string(LF_VERSION_MICRO);
}

namespace {

template <class P>
struct LfFrei {
  void operator()(P* p) const { lf_free(p); }
};
template <class P>
using LfListe = std::unique_ptr<P*[], LfFrei<P*>>;

// Below this score lensfun's match rests on part of the name only ("NIKKOR Z 24-70mm" for
// either 24-70 mm lens scores 48, "24-120mm f/4" 73); full names score 81 to 85.
constexpr int SICHERE_UEBEREINSTIMMUNG = 80;

// The lens the name stands for without doubt: lensfun's best match, well scored, ahead of every
// other lens, and made for the focal length; nullptr otherwise.
const lfLens* objektiv_finden(const lfDatabase& db, const lfCamera* kamera, const std::string& name,
                              double brennweite) {
  const LfListe<const lfLens> linsen(db.FindLenses(kamera, nullptr, name.c_str()));
  if (!linsen || !linsen[0]) return nullptr;
  const lfLens* beste = linsen[0];
  if (beste->Score < SICHERE_UEBEREINSTIMMUNG) return nullptr;
  if (linsen[1] && linsen[1]->Score >= beste->Score) return nullptr;
  // A small margin for focal lengths that the camera rounds (a 16-50 mm recorded as 50.5 mm).
  if (beste->MinFocal > 0 && brennweite < beste->MinFocal * 0.98) return nullptr;
  if (beste->MaxFocal > 0 && brennweite > beste->MaxFocal * 1.02) return nullptr;
  return beste;
}

// Positions are taken to 1/64 pixel; the Catmull-Rom weights of each step come from a table.
constexpr int PHASEN = 64;
struct Gewichte {
  alignas(16) float w[PHASEN][4];
};
constexpr Gewichte gewichte_berechnen() {
  Gewichte g{};
  for (int k = 0; k < PHASEN; ++k) {
    const float t = static_cast<float>(k) / PHASEN, t2 = t * t, t3 = t2 * t;
    g.w[k][0] = 0.5f * (-t3 + 2.0f * t2 - t);
    g.w[k][1] = 0.5f * (3.0f * t3 - 5.0f * t2) + 1.0f;
    g.w[k][2] = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
    g.w[k][3] = 0.5f * (t3 - t2);
  }
  return g;
}
constexpr Gewichte GEWICHTE = gewichte_berechnen();

// One colour plane, sampled bicubically at (x, y); the border repeated outside the picture.
// Light is never negative: the kernel's undershoot beside a bright edge is cut off.
//
// The plane's rows may be a ring: row r lies at (r & maske) and the ring's first three rows are
// repeated after its end, so that any four rows in a row lie one after the other.
class Ebene {
 public:
  Ebene(const float* daten, int breite, int hoehe, int maske)
      : d_(daten), b_(breite), h_(hoehe), maske_(maske) {}

  // At (gx, gy) in 1/64 pixel, all four rows and columns of the kernel inside the picture.
  [[gnu::always_inline]] float innen(int gx, int gy) const {
    const int x0 = (gx >> 6) - 1, y0 = (gy >> 6) - 1;  // PHASEN = 2^6
    const float* wx = GEWICHTE.w[gx & (PHASEN - 1)];
    const float* wy = GEWICHTE.w[gy & (PHASEN - 1)];
    const float* p = d_ + static_cast<std::ptrdiff_t>(y0 & maske_) * b_ + x0;
#if defined(__SSE2__)
    const std::ptrdiff_t z = b_;
    __m128 v = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(wy[0]));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(p + z), _mm_set1_ps(wy[1])));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(p + 2 * z), _mm_set1_ps(wy[2])));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(p + 3 * z), _mm_set1_ps(wy[3])));
    v = _mm_mul_ps(v, _mm_load_ps(wx));
    v = _mm_add_ps(v, _mm_movehl_ps(v, v));
    v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 1));
    return std::max(_mm_cvtss_f32(v), 0.0f);
#else
    float s[4] = {};
    for (int j = 0; j < 4; ++j, p += b_)
      for (int i = 0; i < 4; ++i) s[i] += p[i] * wy[j];
    return std::max((s[0] * wx[0] + s[2] * wx[2]) + (s[1] * wx[1] + s[3] * wx[3]), 0.0f);
#endif
  }

  // At (x, y) anywhere: positions outside the picture count as its border.
  float abtasten(float x, float y) const {
    // In steps of 1/64, rounded; the offset keeps the number positive, so that the conversion
    // rounds down.
    constexpr float VERSATZ = 8.0f * PHASEN;
    const int gx = static_cast<int>(std::clamp(x, -4.0f, static_cast<float>(b_) + 4.0f) * PHASEN + (VERSATZ + 0.5f)) -
                   static_cast<int>(VERSATZ);
    const int gy = static_cast<int>(std::clamp(y, -4.0f, static_cast<float>(h_) + 4.0f) * PHASEN + (VERSATZ + 0.5f)) -
                   static_cast<int>(VERSATZ);
    const int x0 = (gx >> 6) - 1, y0 = (gy >> 6) - 1;
    if (x0 >= 0 && y0 >= 0 && x0 + 3 < b_ && y0 + 3 < h_) return innen(gx, gy);
    const float* wx = GEWICHTE.w[gx & (PHASEN - 1)];
    const float* wy = GEWICHTE.w[gy & (PHASEN - 1)];
    float s[4] = {};
    for (int j = 0; j < 4; ++j) {
      const float* p = d_ + static_cast<std::ptrdiff_t>(std::clamp(y0 + j, 0, h_ - 1) & maske_) * b_;
      for (int i = 0; i < 4; ++i) s[i] += p[std::clamp(x0 + i, 0, b_ - 1)] * wy[j];
    }
    return std::max((s[0] * wx[0] + s[2] * wx[2]) + (s[1] * wx[1] + s[3] * wx[3]), 0.0f);
  }

  // Whether every position between a and b (x, y) keeps the kernel inside the picture.
  bool innen(const float* a, const float* b) const {
    return std::min(a[0], b[0]) >= 1.0f && std::max(a[0], b[0]) <= static_cast<float>(b_) - 2.1f &&
           std::min(a[1], b[1]) >= 1.0f && std::max(a[1], b[1]) <= static_cast<float>(h_) - 2.1f;
  }

 private:
  const float* d_;
  int b_, h_, maske_;
};

// lensfun's answers on a grid of every RASTER-th pixel, in between interpolated linearly: the
// distortion and colour shifts change by far less than a hundredth of a pixel over that span,
// and asking lensfun at every pixel would cost more than the resampling.
constexpr int RASTER = 16;

// A field of n values per grid node over the picture, filled by frage(x, y, werte).
class Raster {
 public:
  template <class Frage>
  Raster(int breite, int hoehe, int n, Frage frage)
      : n_(n), spalten_((breite - 1 + RASTER - 1) / RASTER + 1), zeilen_((hoehe - 1 + RASTER - 1) / RASTER + 1),
        werte_(static_cast<std::size_t>(spalten_) * static_cast<std::size_t>(zeilen_) * static_cast<std::size_t>(n)) {
#pragma omp parallel for schedule(static)
    for (int j = 0; j < zeilen_; ++j)
      for (int i = 0; i < spalten_; ++i)
        frage(static_cast<float>(i * RASTER), static_cast<float>(j * RASTER), knoten(i, j));
  }

  // f(x, y, values) for every node.
  template <class F>
  void fuer_jeden(F f) const {
    for (int j = 0; j < zeilen_; ++j)
      for (int i = 0; i < spalten_; ++i) f(i * RASTER, j * RASTER, knoten(i, j));
  }

  // The values along row y, interpolated between the grid's rows: n per column node.
  void zeile(int y, std::vector<float>& aus) const {
    const int j = y / RASTER;
    const float f = static_cast<float>(y - j * RASTER) / RASTER;
    const int j1 = std::min(j + 1, zeilen_ - 1);
    aus.resize(static_cast<std::size_t>(spalten_) * static_cast<std::size_t>(n_));
    const float* a = knoten(0, j);
    const float* b = knoten(0, j1);
    for (std::size_t k = 0; k < aus.size(); ++k) aus[k] = a[k] + (b[k] - a[k]) * f;
  }

 private:
  float* knoten(int i, int j) {
    return werte_.data() + (static_cast<std::size_t>(j) * static_cast<std::size_t>(spalten_) + static_cast<std::size_t>(i)) * static_cast<std::size_t>(n_);
  }
  const float* knoten(int i, int j) const { return const_cast<Raster*>(this)->knoten(i, j); }

  int n_, spalten_, zeilen_;
  std::vector<float> werte_;
};

// Walks the pixels of one row, giving each the values interpolated between the row's column
// nodes (n of them, as Raster::zeile left them).
template <int N, class Tun>
void entlang(const std::vector<float>& knoten, int breite, Tun tun) {
  float v[N], schritt[N];
  for (int a = 0; a < breite; a += RASTER) {
    const float* l = knoten.data() + static_cast<std::size_t>(a / RASTER) * N;
    for (int k = 0; k < N; ++k) {
      v[k] = l[k];
      schritt[k] = (l[N + k] - l[k]) / RASTER;
    }
    const int ende = std::min(a + RASTER, breite);
    for (int x = a; x < ende; ++x) {
      tun(x, v);
      for (int k = 0; k < N; ++k) v[k] += schritt[k];
    }
  }
}

// One row of the corrected picture from the positions at its column nodes (six per node: x and
// y of red, green and blue), cell by cell. Where a cell keeps the kernel inside the picture, the
// positions step along in fixed point (1/65536 pixel, rounded to the table's 1/64 by the
// offset); elsewhere each pixel takes the border into account.
[[gnu::always_inline]] inline void zeile_abtasten_rumpf(const std::vector<float>& knoten, const Ebene (&ebenen)[3], int breite, float* z) {
  for (int a = 0; a < breite; a += RASTER) {
    const float* l = knoten.data() + static_cast<std::size_t>(a / RASTER) * 6;
    const float* r = l + 6;
    const int ende = std::min(a + RASTER, breite);
    if (ebenen[0].innen(l, r) && ebenen[1].innen(l + 2, r + 2) && ebenen[2].innen(l + 4, r + 4)) {
      std::int32_t ort[6], schritt[6];
      // Rounded to the nearest step (the positions here are at least 1).
      auto fest = [](float v) { return static_cast<std::int32_t>(v + (v >= 0.0f ? 0.5f : -0.5f)); };
      for (int k = 0; k < 6; ++k) {
        ort[k] = fest(l[k] * 65536.0f) + 512;
        schritt[k] = fest((r[k] - l[k]) * (65536.0f / RASTER));
      }
      for (int x = a; x < ende; ++x) {
        for (int c = 0; c < 3; ++c) z[3 * x + c] = ebenen[c].innen(ort[2 * c] >> 10, ort[2 * c + 1] >> 10);
        for (int k = 0; k < 6; ++k) ort[k] += schritt[k];
      }
    } else {
      float o[6], schritt[6];
      for (int k = 0; k < 6; ++k) o[k] = l[k], schritt[k] = (r[k] - l[k]) / RASTER;
      for (int x = a; x < ende; ++x) {
        for (int c = 0; c < 3; ++c) z[3 * x + c] = ebenen[c].abtasten(o[2 * c], o[2 * c + 1]);
        for (int k = 0; k < 6; ++k) o[k] += schritt[k];
      }
    }
  }
}

void zeile_abtasten_basis(const std::vector<float>& knoten, const Ebene (&ebenen)[3], int breite, float* z) {
  zeile_abtasten_rumpf(knoten, ebenen, breite, z);
}
#if defined(__x86_64__)
// The same arithmetic in AVX's three-operand form, which needs fewer register copies: the same
// products and sums in the same order (no fused multiply-add), so the same samples.
[[gnu::target("avx2")]] void zeile_abtasten_avx2(const std::vector<float>& knoten, const Ebene (&ebenen)[3],
                                                 int breite, float* z) {
  zeile_abtasten_rumpf(knoten, ebenen, breite, z);
}
#endif
void zeile_abtasten(const std::vector<float>& knoten, const Ebene (&ebenen)[3], int breite, float* z) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return zeile_abtasten_avx2(knoten, ebenen, breite, z);
#endif
  zeile_abtasten_basis(knoten, ebenen, breite, z);
}

// The recorded picture's rows, vignetting corrected, as three planes in a ring (see Ebene).
class Ring {
 public:
  Ring(int breite, int hoehe, int zeilen_mindestens) : b_(breite), h_(hoehe) {
    while (zeilen_ < zeilen_mindestens) zeilen_ *= 2;
    ebene_ = static_cast<std::size_t>(zeilen_ + 3) * static_cast<std::size_t>(breite);
    d_.resize(3 * ebene_);
  }
  Ebene ebene(int c) const { return {d_.data() + static_cast<std::size_t>(c) * ebene_, b_, h_, zeilen_ - 1}; }

  // Takes row r from another ring that holds it.
  void kopieren(const Ring& von, int r) {
    const int platz = r & (zeilen_ - 1);
    for (int c = 0; c < 3; ++c) {
      const float* q = von.d_.data() + static_cast<std::size_t>(c) * von.ebene_ +
                       static_cast<std::size_t>(r & (von.zeilen_ - 1)) * static_cast<std::size_t>(b_);
      float* z = d_.data() + static_cast<std::size_t>(c) * ebene_ + static_cast<std::size_t>(platz) * static_cast<std::size_t>(b_);
      std::copy_n(q, b_, z);
      if (platz < 3) std::copy_n(q, b_, z + static_cast<std::size_t>(zeilen_) * static_cast<std::size_t>(b_));
    }
  }

  // Takes row r of the picture (rows × columns × 3), with the vignetting's gain when there is one.
  void nehmen(int r, const float* zeile, const Raster* verstaerkung, std::vector<float>& knoten) {
    const int platz = r & (zeilen_ - 1);
    float* z[3];
    for (int c = 0; c < 3; ++c)
      z[c] = d_.data() + static_cast<std::size_t>(c) * ebene_ + static_cast<std::size_t>(platz) * static_cast<std::size_t>(b_);
    if (verstaerkung) {
      verstaerkung->zeile(r, knoten);
      entlang<1>(knoten, b_, [&](int x, const float* g) {
        for (int c = 0; c < 3; ++c) z[c][x] = zeile[3 * x + c] * g[0];
      });
    } else {
      for (int x = 0; x < b_; ++x)
        for (int c = 0; c < 3; ++c) z[c][x] = zeile[3 * x + c];
    }
    if (platz < 3)
      for (int c = 0; c < 3; ++c) std::copy_n(z[c], b_, z[c] + static_cast<std::size_t>(zeilen_) * static_cast<std::size_t>(b_));
  }

 private:
  int b_, h_, zeilen_ = 8;
  std::size_t ebene_ = 0;
  Puffer<float> d_;
};

// Resamples lin in its own memory: each thread takes a band of rows and writes its corrected
// rows over the recorded ones, reading those through a ring that runs ahead of its writing. A
// corrected row's samples lie at most `reichweite` rows above or below it, so the ring holds the
// rows around the one under way, and the rows past the band's end, which the next band's thread
// overwrites first, are taken into a ring of their own before any thread writes.
void neu_abtasten(LinearBild& lin, const Raster& orte, const Raster* verstaerkung, int reichweite) {
  const int b = lin.breite, h = lin.hoehe;
  const std::size_t zeile = static_cast<std::size_t>(b) * 3;
  float* px = lin.daten.data();
  constexpr int SCHRITT = 16;  // rows written between two takes into the ring
  // Everything a thread needs is made here: nothing inside the parallel part may fail, since
  // the threads wait for each other there.
  const int faeden = std::max(1, std::min(omp_get_max_threads(), h / (2 * SCHRITT) + 1));
  auto band = [&](int nr, int n) { return static_cast<int>(static_cast<long long>(h) * nr / n); };
  std::vector<Ring> ringe, danach;
  std::vector<std::vector<float>> knoten(static_cast<std::size_t>(faeden));
  for (int nr = 0; nr < faeden; ++nr) {
    // The ring need not hold more than the band and the rows around it.
    ringe.emplace_back(b, h, std::min(2 * reichweite + SCHRITT + 8, band(nr + 1, faeden) - band(nr, faeden) + 2 * reichweite + 8));
    danach.emplace_back(b, h, reichweite + 8);
    knoten[static_cast<std::size_t>(nr)].reserve(static_cast<std::size_t>(b / RASTER + 2) * 6);
  }
#pragma omp parallel num_threads(faeden)
  {
    // Fewer threads than asked for take larger bands.
    const int n = omp_get_num_threads(), nr = omp_get_thread_num();
    const int anfang = band(nr, n), ende = band(nr + 1, n);
    Ring& ring = ringe[static_cast<std::size_t>(nr)];
    std::vector<float>& k = knoten[static_cast<std::size_t>(nr)];
    int genommen = std::max(0, anfang - reichweite);
    if (ende - anfang > 0) {
      for (; genommen < std::min(h, anfang + reichweite + SCHRITT); ++genommen)
        ring.nehmen(genommen, px + static_cast<std::size_t>(genommen) * zeile, verstaerkung, k);
      for (int r = ende; r < std::min(h, ende + reichweite); ++r)
        danach[static_cast<std::size_t>(nr)].nehmen(r, px + static_cast<std::size_t>(r) * zeile, verstaerkung, k);
    }
    const Ebene aus_ring[3] = {ring.ebene(0), ring.ebene(1), ring.ebene(2)};
#pragma omp barrier
    for (int y = anfang; y < ende; y += SCHRITT) {
      for (; genommen < std::min(h, y + SCHRITT + reichweite); ++genommen) {
        // Past the band's end the rows come from the copy taken before the writing began.
        if (genommen < ende)
          ring.nehmen(genommen, px + static_cast<std::size_t>(genommen) * zeile, verstaerkung, k);
        else
          ring.kopieren(danach[static_cast<std::size_t>(nr)], genommen);
      }
      for (int z = y; z < std::min(ende, y + SCHRITT); ++z) {
        orte.zeile(z, k);
        zeile_abtasten(k, aus_ring, b, px + static_cast<std::size_t>(z) * zeile);
      }
    }
  }
}

std::string zahl_text(double wert) {
  std::string s = fmt::format("{:g}", wert);
  if (sprache() == "de") std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

}  // namespace

LinearBild objektiv_korrigieren(LinearBild lin, const ObjektivAngaben& angaben,
                                const Objektivdaten& daten, Hinweise* hinweise,
                                Korrekturen* korrigiert) {
  if (korrigiert) *korrigiert = {};
  if (angaben.objektiv.empty() || angaben.brennweite <= 0.0 || lin.breite < 4 || lin.hoehe < 4)
    return lin;
  const lfDatabase& db = daten.db_->lf;
  const LfListe<const lfCamera> kameras(db.FindCameras(angaben.hersteller.c_str(), angaben.kamera.c_str()));
  if (!kameras || !kameras[0]) {
    if (hinweise) hinweise->push_back(T("objektiv_kamera_unbekannt", fmt::arg("kamera", angaben.kamera)));
    return lin;
  }
  const lfCamera* kamera = kameras[0];
  const lfLens* objektiv = objektiv_finden(db, kamera, angaben.objektiv, angaben.brennweite);
  if (!objektiv) {
    if (hinweise) hinweise->push_back(T("objektiv_unbekannt", fmt::arg("objektiv", angaben.objektiv)));
    return lin;
  }

  const int b = lin.breite, h = lin.hoehe;
  const auto brennweite = static_cast<float>(angaben.brennweite);
  // Vignetting depends on the aperture: without it, it stays as it is.
  int wunsch = LF_MODIFY_TCA | LF_MODIFY_DISTORTION | LF_MODIFY_SCALE;
  if (angaben.blende > 0.0) wunsch |= LF_MODIFY_VIGNETTING;
  const float abstand = angaben.abstand > 0.0 ? static_cast<float>(angaben.abstand) : 1000.0f;
  lfModifier modifikator(objektiv, kamera->CropFactor, b, h);
  // Scale 0: lensfun's own scale, so that no empty corner remains.
  const int wirkt = modifikator.Initialize(objektiv, LF_PF_F32, brennweite,
                                           static_cast<float>(angaben.blende), abstand, 0.0f,
                                           objektiv->Type, wunsch, false);
  Korrekturen k;
  k.vignettierung = (wirkt & LF_MODIFY_VIGNETTING) != 0;
  k.farbsaeume = (wirkt & LF_MODIFY_TCA) != 0;
  k.verzeichnung = (wirkt & LF_MODIFY_DISTORTION) != 0;
  if (!k.irgendeine()) return lin;

  // The vignetting's gain where the sensor recorded the light: lensfun asked for one pixel of
  // 1.0 at each grid node.
  std::optional<Raster> verstaerkung;
  if (k.vignettierung)
    verstaerkung.emplace(b, h, 1, [&](float x, float y, float* g) {
      float eins[3] = {1.0f, 1.0f, 1.0f};
      modifikator.ApplyColorModification(eins, x, y, 1, 1, LF_CR_3(RED, GREEN, BLUE), 3 * sizeof(float));
      g[0] = eins[1];
    });
  const std::size_t zeile = static_cast<std::size_t>(b) * 3;
  float* px = lin.daten.data();

  if (!k.verzeichnung && !k.farbsaeume) {
    // Row by row, each row's gains worked out from the grid's.
    std::vector<float> knoten;
    for (int y = 0; y < h; ++y) {
      verstaerkung->zeile(y, knoten);
      float* p = px + static_cast<std::size_t>(y) * zeile;
      entlang<1>(knoten, b, [p](int x, const float* g) {
        for (int c = 0; c < 3; ++c) p[3 * x + c] *= g[0];
      });
    }
  } else {
    // For every pixel of the corrected picture, where each of its three colours lies in the
    // recorded one: distortion, lateral colour and the scale in one resampling.
    const Raster orte(b, h, 6, [&](float x, float y, float* o) {
      modifikator.ApplySubpixelGeometryDistortion(x, y, 1, 1, o);
    });
    int reichweite = 0;
    orte.fuer_jeden([&](int, int y, const float* o) {
      for (int c = 0; c < 3; ++c)
        reichweite = std::max(reichweite, static_cast<int>(std::ceil(std::abs(o[2 * c + 1] - static_cast<float>(y)))));
    });
    neu_abtasten(lin, orte, verstaerkung ? &*verstaerkung : nullptr, std::min(reichweite, h) + 4);
  }

  if (hinweise) {
    std::string was;
    auto dazu = [&](bool ja, const char* key) {
      if (ja) was += (was.empty() ? "" : ", ") + T(key);
    };
    dazu(k.verzeichnung, "objektiv_verzeichnung");
    dazu(k.vignettierung, "objektiv_vignettierung");
    dazu(k.farbsaeume, "objektiv_farbsaeume");
    hinweise->push_back(T("objektiv_korrigiert", fmt::arg("objektiv", std::string(objektiv->Model)),
                          fmt::arg("f", zahl_text(angaben.brennweite)), fmt::arg("was", was)));
  }
  if (korrigiert) *korrigiert = k;
  return lin;
}

}  // namespace quorvel
