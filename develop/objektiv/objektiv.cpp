#include "develop/objektiv/objektiv.h"

#include "develop/objektiv/objektiv_abtasten.h"
#include "develop/prozessor.h"
#include "develop/team.h"

#include "texte/texte.h"
#include "texte/utf8.h"

#include <lensfun/lensfun.h>
#include <omp.h>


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

// lensfun's answers on a grid of every RASTER-th pixel, in between interpolated linearly: the
// distortion and colour shifts change by far less than a hundredth of a pixel over that span,
// and asking lensfun at every pixel would cost more than the resampling.
constexpr int RASTER = OBJEKTIV_RASTER;

// A field of n values per grid node over the picture, filled by frage(x, y, werte); the nodes
// reach one step past the last pixel, so that every cell has its right and lower nodes.
class Raster {
 public:
  template <class Frage>
  Raster(int breite, int hoehe, int n, Frage frage)
      : n_(n), spalten_((breite - 1) / RASTER + 2), zeilen_((hoehe - 1) / RASTER + 2),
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
    const int j1 = j + 1;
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

// One row of the corrected picture, in the AVX2 build where the processor has AVX2.
void zeile_abtasten(const std::vector<float>& knoten, const Ebenen& ebenen, float* z) {
#if defined(__x86_64__) && defined(QUORVEL_AVX2_ABTASTEN)
  if (mit_avx2()) return _zeile_abtasten_avx2(knoten.data(), ebenen, z);
#endif
  abtasten::zeile(knoten.data(), ebenen, z);
}

// The recorded picture's rows, vignetting corrected, as three planes in a ring (see Ebenen).
class Ring {
 public:
  Ring(int breite, int hoehe, int zeilen_mindestens) : b_(breite), h_(hoehe) {
    while (zeilen_ < zeilen_mindestens) zeilen_ *= 2;
    ebene_ = static_cast<std::size_t>(zeilen_ + 3) * static_cast<std::size_t>(breite);
    d_.resize(3 * ebene_);
  }
  // The three planes as the resampling reads them.
  Ebenen ebenen() const {
    return {{d_.data(), d_.data() + ebene_, d_.data() + 2 * ebene_}, b_, h_, zeilen_ - 1};
  }

  // Takes row r from another ring that holds it.
  void kopieren(const Ring& von, int r) {
    const int platz = r & (zeilen_ - 1);
    for (int c = 0; c < 3; ++c) std::copy_n(von.reihe(c, r & (von.zeilen_ - 1)), b_, reihe(c, platz));
    spiegeln(platz);
  }

  // Takes row r of the picture (rows × columns × 3), with the vignetting's gain when there is one.
  void nehmen(int r, const float* zeile, const Raster* verstaerkung, std::vector<float>& knoten) {
    const int platz = r & (zeilen_ - 1);
    float* z[3] = {reihe(0, platz), reihe(1, platz), reihe(2, platz)};
    if (verstaerkung) {
      verstaerkung->zeile(r, knoten);
      entlang<1>(knoten, b_, [&](int x, const float* g) {
        for (int c = 0; c < 3; ++c) z[c][x] = zeile[3 * x + c] * g[0];
      });
    } else {
      for (int x = 0; x < b_; ++x)
        for (int c = 0; c < 3; ++c) z[c][x] = zeile[3 * x + c];
    }
    spiegeln(platz);
  }

 private:
  float* reihe(int c, int platz) {
    return d_.data() + static_cast<std::size_t>(c) * ebene_ + static_cast<std::size_t>(platz) * static_cast<std::size_t>(b_);
  }
  const float* reihe(int c, int platz) const { return const_cast<Ring*>(this)->reihe(c, platz); }
  // The ring's first three rows stand once more after its end.
  void spiegeln(int platz) {
    if (platz < 3)
      for (int c = 0; c < 3; ++c) std::copy_n(reihe(c, platz), b_, reihe(c, platz + zeilen_));
  }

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
  // The threads beyond the bands take none (see openmp_team).
#pragma omp parallel num_threads(openmp_team(faeden))
  {
    // Fewer threads than asked for take larger bands.
    const int n = std::min(omp_get_num_threads(), faeden), nr = omp_get_thread_num();
    const bool mit = nr < n;
    const int anfang = mit ? band(nr, n) : h, ende = mit ? band(nr + 1, n) : h;
    const std::size_t eigenes = static_cast<std::size_t>(mit ? nr : 0);
    int genommen = std::max(0, anfang - reichweite);
    if (ende - anfang > 0) {
      for (; genommen < std::min(h, anfang + reichweite + SCHRITT); ++genommen)
        ringe[eigenes].nehmen(genommen, px + static_cast<std::size_t>(genommen) * zeile, verstaerkung, knoten[eigenes]);
      for (int r = ende; r < std::min(h, ende + reichweite); ++r)
        danach[eigenes].nehmen(r, px + static_cast<std::size_t>(r) * zeile, verstaerkung, knoten[eigenes]);
    }
    const Ebenen aus_ring = mit ? ringe[eigenes].ebenen() : Ebenen{};
#pragma omp barrier
    Ring& ring = ringe[eigenes];
    std::vector<float>& k = knoten[eigenes];
    for (int y = anfang; y < ende; y += SCHRITT) {
      for (; genommen < std::min(h, y + SCHRITT + reichweite); ++genommen) {
        // Past the band's end the rows come from the copy taken before the writing began.
        if (genommen < ende)
          ring.nehmen(genommen, px + static_cast<std::size_t>(genommen) * zeile, verstaerkung, k);
        else
          ring.kopieren(danach[eigenes], genommen);
      }
      for (int z = y; z < std::min(ende, y + SCHRITT); ++z) {
        orte.zeile(z, k);
        zeile_abtasten(k, aus_ring, px + static_cast<std::size_t>(z) * zeile);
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
