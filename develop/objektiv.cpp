#include "develop/objektiv.h"

#include "texte/texte.h"
#include "texte/utf8.h"

#include <lensfun/lensfun.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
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
class Ebene {
 public:
  Ebene(const float* daten, int breite, int hoehe) : d_(daten), b_(breite), h_(hoehe) {}

  [[gnu::always_inline]] float abtasten(float x, float y) const {
    // In steps of 1/64, rounded; positions far outside the picture count as its border. The
    // offset keeps the number positive, so that the conversion rounds down.
    constexpr float VERSATZ = 8.0f * PHASEN;
    const int gx = static_cast<int>(std::clamp(x, -4.0f, static_cast<float>(b_) + 4.0f) * PHASEN + (VERSATZ + 0.5f)) -
                   static_cast<int>(VERSATZ);
    const int gy = static_cast<int>(std::clamp(y, -4.0f, static_cast<float>(h_) + 4.0f) * PHASEN + (VERSATZ + 0.5f)) -
                   static_cast<int>(VERSATZ);
    const int x0 = (gx >> 6) - 1, y0 = (gy >> 6) - 1;  // PHASEN = 2^6; >> rounds down
    const float* wx = GEWICHTE.w[gx & (PHASEN - 1)];
    const float* wy = GEWICHTE.w[gy & (PHASEN - 1)];
    float summe;
    if (x0 >= 0 && y0 >= 0 && x0 + 3 < b_ && y0 + 3 < h_) {
      const float* p = d_ + static_cast<std::ptrdiff_t>(y0) * b_ + x0;
#if defined(__SSE2__)
      const std::ptrdiff_t z = b_;
      __m128 v = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(wy[0]));
      v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(p + z), _mm_set1_ps(wy[1])));
      v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(p + 2 * z), _mm_set1_ps(wy[2])));
      v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(p + 3 * z), _mm_set1_ps(wy[3])));
      v = _mm_mul_ps(v, _mm_load_ps(wx));
      v = _mm_add_ps(v, _mm_movehl_ps(v, v));
      v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 1));
      summe = _mm_cvtss_f32(v);
#else
      float s[4] = {};
      for (int j = 0; j < 4; ++j, p += b_)
        for (int i = 0; i < 4; ++i) s[i] += p[i] * wy[j];
      summe = (s[0] * wx[0] + s[2] * wx[2]) + (s[1] * wx[1] + s[3] * wx[3]);
#endif
    } else {
      float s[4] = {};
      for (int j = 0; j < 4; ++j) {
        const float* p = d_ + static_cast<std::ptrdiff_t>(std::clamp(y0 + j, 0, h_ - 1)) * b_;
        for (int i = 0; i < 4; ++i) s[i] += p[std::clamp(x0 + i, 0, b_ - 1)] * wy[j];
      }
      summe = (s[0] * wx[0] + s[2] * wx[2]) + (s[1] * wx[1] + s[3] * wx[3]);
    }
    return std::max(summe, 0.0f);
  }

 private:
  const float* d_;
  int b_, h_;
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
#pragma omp parallel
    {
      std::vector<float> knoten;
#pragma omp for schedule(static)
      for (int y = 0; y < h; ++y) {
        verstaerkung->zeile(y, knoten);
        float* p = px + static_cast<std::size_t>(y) * zeile;
        entlang<1>(knoten, b, [p](int x, const float* g) {
          for (int c = 0; c < 3; ++c) p[3 * x + c] *= g[0];
        });
      }
    }
  } else {
    // For every pixel of the corrected picture, where each of its three colours lies in the
    // recorded one: distortion, lateral colour and the scale in one resampling.
    const Raster orte(b, h, 6, [&](float x, float y, float* o) {
      modifikator.ApplySubpixelGeometryDistortion(x, y, 1, 1, o);
    });
    // The recorded picture, vignetting corrected, as three planes; the corrected picture then
    // goes into lin's own memory.
    Puffer<float> ebenen;
    ebenen.resize(lin.daten.size());
    const std::size_t flaeche = pixelzahl(lin);
#pragma omp parallel
    {
      std::vector<float> knoten;
#pragma omp for schedule(static)
      for (int y = 0; y < h; ++y) {
        const float* p = px + static_cast<std::size_t>(y) * zeile;
        float* r = ebenen.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(b);
        if (verstaerkung) {
          verstaerkung->zeile(y, knoten);
          entlang<1>(knoten, b, [&](int x, const float* g) {
            r[x] = p[3 * x] * g[0];
            r[flaeche + static_cast<std::size_t>(x)] = p[3 * x + 1] * g[0];
            r[2 * flaeche + static_cast<std::size_t>(x)] = p[3 * x + 2] * g[0];
          });
        } else {
          for (int x = 0; x < b; ++x) {
            r[x] = p[3 * x];
            r[flaeche + static_cast<std::size_t>(x)] = p[3 * x + 1];
            r[2 * flaeche + static_cast<std::size_t>(x)] = p[3 * x + 2];
          }
        }
      }
    }
    const Ebene rot(ebenen.data(), b, h), gruen(ebenen.data() + flaeche, b, h),
        blau(ebenen.data() + 2 * flaeche, b, h);
#pragma omp parallel
    {
      std::vector<float> knoten;
#pragma omp for schedule(static)
      for (int y = 0; y < h; ++y) {
        orte.zeile(y, knoten);
        float* z = px + static_cast<std::size_t>(y) * zeile;
        entlang<6>(knoten, b, [&](int x, const float* o) {
          z[3 * x] = rot.abtasten(o[0], o[1]);
          z[3 * x + 1] = gruen.abtasten(o[2], o[3]);
          z[3 * x + 2] = blau.abtasten(o[4], o[5]);
        });
      }
    }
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
