// Lens corrections through the real program: scenes recorded through a lens's model (distortion,
// vignetting, lateral colour, taken from the program's lens data by the test itself, not by
// lensfun), made into NEFs with the lens's EXIF tags, converted and measured.

#include "app/konvertieren.h"
#include "develop/metadaten/exiv2_datei.h"
#include "testhilfe/testhilfe.h"
#include "texte/utf8.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>

namespace quorvel {
namespace {

using test::quorvel_starten;
using test::TempOrdner;

const std::vector<std::string> OHNE_ANZEIGE = test::OHNE_ANZEIGE_EN;

// ---------------------------------------------------------------------------------------------
// The lens's model, read from the lens data's XML at one calibrated focal length.

struct Linse {
  double a = 0, b = 0, c = 0;          // ptlens distortion
  double vr = 1, vb = 1;               // linear lateral colour of red and blue against green
  double k1 = 0, k2 = 0, k3 = 0;       // pa vignetting
};

// The numeric attributes of one XML element (name="value").
std::map<std::string, double> attribute(const std::string& element) {
  std::map<std::string, double> a;
  for (std::size_t p = element.find("=\""); p != std::string::npos; p = element.find("=\"", p + 2)) {
    const std::size_t name = element.find_last_of(" \t\n", p) + 1;
    const std::size_t ende = element.find('"', p + 2);
    if (ende == std::string::npos) break;
    try {
      a[element.substr(name, p - name)] = std::stod(element.substr(p + 2, ende - p - 2));
    } catch (const std::exception&) {
      // not a number (a model name): not needed here
    }
  }
  return a;
}

Linse linse_lesen(const std::string& modell, double brennweite, double blende) {
  for (const auto& d : std::filesystem::directory_iterator(std::filesystem::path(QUORVEL_QUELLEN) / "daten" / "lensfun")) {
    if (d.path().extension() != ".xml") continue;
    const auto bytes = test::datei_lesen(d.path());
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t p = text.find("<model>" + modell + "</model>");
    if (p == std::string::npos) continue;
    const std::string block = text.substr(p, text.find("</lens>", p) - p);
    Linse l;
    bool verzeichnung = false;
    for (const std::string art : {"distortion", "tca", "vignetting"}) {
      for (std::size_t q = block.find("<" + art + " "); q != std::string::npos; q = block.find("<" + art + " ", q + 1)) {
        auto w = attribute(block.substr(q, block.find('>', q) - q));
        if (std::abs(w["focal"] - brennweite) > 1e-6) continue;
        if (art == "distortion") {
          l.a = w["a"], l.b = w["b"], l.c = w["c"];
          verzeichnung = true;
        } else if (art == "tca") {
          l.vr = w["vr"], l.vb = w["vb"];
        } else if (std::abs(w["aperture"] - blende) < 1e-6 && w["distance"] >= 1000) {
          l.k1 = w["k1"], l.k2 = w["k2"], l.k3 = w["k3"];
        }
      }
    }
    if (!verzeichnung) throw std::runtime_error(modell + ": no distortion at this focal length");
    return l;
  }
  throw std::runtime_error(modell + " not in the lens data");
}

// ---------------------------------------------------------------------------------------------
// Recording a scene through the lens: for each photosite and colour, the scene point whose light
// the lens brings there, darkened by the vignetting. Distortion and lateral colour in lensfun's
// frame (centre at the middle pixel, radius 1 at half the shorter side), vignetting with radius 1
// at the corner.

struct Bild {
  int b = 0, h = 0;
  std::vector<float> rgb;  // linear
};

// The scene's value of colour c at (x, y) in pixels of the undistorted picture.
using Szene = std::function<float(double x, double y, int c)>;

Bild aufnehmen(int b, int h, const Linse& l, const Szene& szene) {
  Bild bild{b, h, std::vector<float>(static_cast<std::size_t>(b) * static_cast<std::size_t>(h) * 3)};
  const double cx = (b - 1) / 2.0, cy = (h - 1) / 2.0, r1 = std::min(b, h) / 2.0;
  const double diagonale = std::hypot(b, h) / 2.0;
  const double d = 1.0 - l.a - l.b - l.c;
  auto verzerrt = [&](double r) { return r * (((l.a * r + l.b) * r + l.c) * r + d); };
  auto steigung = [&](double r) { return ((4 * l.a * r + 3 * l.b) * r + 2 * l.c) * r + d; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < b; ++x) {
      const double rv = std::hypot(x - cx, y - cy) / diagonale, r2 = rv * rv;
      const double vignette = 1.0 + l.k1 * r2 + l.k2 * r2 * r2 + l.k3 * r2 * r2 * r2;
      for (int c = 0; c < 3; ++c) {
        const double v = c == 0 ? l.vr : c == 2 ? l.vb : 1.0;
        const double qx = (x - cx) / r1 / v, qy = (y - cy) / r1 / v;
        const double rd = std::hypot(qx, qy);
        double ru = rd;
        for (int i = 0; i < 8 && rd > 0; ++i) ru -= (verzerrt(ru) - rd) / steigung(ru);
        const double f = rd > 0 ? ru / rd : 1.0;
        const float wert = szene(cx + qx * f * r1, cy + qy * f * r1, c);
        bild.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(b) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)] =
            static_cast<float>(wert * vignette);
      }
    }
  return bild;
}

// A 16-bit binary PPM, sRGB-encoded, as the generator reads it (not on Windows, where the
// generator does not run).
[[maybe_unused]] void ppm_schreiben(const std::filesystem::path& pfad, const Bild& bild) {
  std::ofstream aus(pfad, std::ios::binary);
  aus << "P6\n" << bild.b << " " << bild.h << "\n65535\n";
  for (const float v : bild.rgb) {
    const double l = std::clamp(static_cast<double>(v), 0.0, 1.0);
    const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    const auto code = static_cast<std::uint16_t>(std::lround(s * 65535));
    aus.put(static_cast<char>(code >> 8)).put(static_cast<char>(code & 0xff));
  }
}

// Dark lines every ABSTAND pixels, horizontal and vertical, on a lit grey; hell above 1 makes
// them highlights instead (for the gain map).
constexpr double ABSTAND = 60.0;
Szene gitter(int b, int h, double linie = 0.02, double grund = 0.5) {
  return [=](double x, double y, int) {
    auto naehe = [](double u, double mitte) {
      const double d = std::abs(std::remainder(u - mitte, ABSTAND));
      return std::clamp(2.0 - d, 0.0, 1.0);  // 3 px wide with its soft edges
    };
    const double n = std::max(naehe(x, (b - 1) / 2.0), naehe(y, (h - 1) / 2.0));
    return static_cast<float>(grund + (linie - grund) * n);
  };
}

// ---------------------------------------------------------------------------------------------
// The NEF: the generator's file of the recorded scene, with the lens's EXIF tags set by Exiv2.

struct Aufnahme {
  std::string kamera;   // IFD0 Model
  std::string objektiv; // Exif LensModel; empty: none
  double brennweite, blende;  // a focal length of 0 removes the tag
  // Nikon's lens ID (LensIDNumber, LensFStops, MinFocalLength, MaxFocalLength,
  // MaxApertureAtMinFocal, MaxApertureAtMaxFocal, MCUVersion, LensType) for the maker note's
  // lens data, as F-mount lenses report themselves; all zero: none.
  std::array<std::uint8_t, 8> nikon_id{};
};

// The generator's maker note is the D1's older form, in which Exiv2 reads no lens data: it
// becomes the form of every body since (its own TIFF header after "Nikon"), with the same
// entries, the lens type, and the lens data in their unencrypted version 0101.
void nikon_objektiv_eintragen(Exiv2::ExifData& exif, const std::array<std::uint8_t, 8>& id) {
  Exiv2::ExifData neu;
  for (const auto& d : exif) {
    if (d.groupName() == "Nikon1") {
      if (d.tag() != 0x0083) neu.add(Exiv2::ExifKey(d.tag(), "Nikon3"), &d.value());
    } else if (d.groupName() != "MakerNote" && d.key() != "Exif.Photo.MakerNote") {
      neu.add(d);
    }
  }
  std::array<Exiv2::byte, 19> daten{'0', '1', '0', '1'};
  std::copy(id.begin(), id.begin() + 7, daten.begin() + 11);
  Exiv2::DataValue linsendaten(Exiv2::undefined), typ(Exiv2::unsignedByte);
  linsendaten.read(daten.data(), static_cast<long>(daten.size()), Exiv2::bigEndian);
  typ.read(&id[7], 1, Exiv2::bigEndian);
  neu.add(Exiv2::ExifKey("Exif.Nikon3.LensData"), &linsendaten);
  neu.add(Exiv2::ExifKey("Exif.Nikon3.LensType"), &typ);
  exif = std::move(neu);
}

void objektiv_eintragen(const std::filesystem::path& nef, const Aufnahme& a) {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  auto bild = exiv2_oeffnen(nef);
  bild->readMetadata();
  Exiv2::ExifData& exif = bild->exifData();
  if (a.nikon_id != std::array<std::uint8_t, 8>{}) nikon_objektiv_eintragen(exif, a.nikon_id);
  if (!a.objektiv.empty()) exif["Exif.Photo.LensModel"] = a.objektiv;
  if (a.brennweite > 0)
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(static_cast<std::uint32_t>(std::lround(a.brennweite * 10)), 10);
  else if (const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.FocalLength")); it != exif.end())
    exif.erase(it);
  exif["Exif.Photo.FNumber"] = Exiv2::URational(static_cast<std::uint32_t>(std::lround(a.blende * 10)), 10);
  bild->writeMetadata();
}

// Makes the NEF of the scene (w × h) as the camera records it through the lens; false when the
// generator is not there.
// (b × h is the sensor's frame; with hochkant the camera was held upright, orientation 6, and
// the scene aufnahme gives is h × b.)
bool nef_machen(const std::filesystem::path& nef, const std::string& name, int b, int h,
                const Aufnahme& a, const std::function<Bild()>& aufnahme, bool rauschen = false,
                bool hochkant = false) {
  // The scene's file lies where the generated NEFs are kept: its name is part of their key.
  const std::filesystem::path ppm = std::filesystem::path(QUORVEL_ERZEUGT) / ("objektiv-" + name + ".ppm");
#if !defined(_WIN32)
  std::filesystem::create_directories(ppm.parent_path());
  ppm_schreiben(ppm, aufnahme());
#else
  (void)aufnahme;
#endif
  std::vector<std::string> argumente = {"--width", std::to_string(b), "--height", std::to_string(h),
                                        "--model", a.kamera, "--scene", "ppm:" + ppm.string()};
  if (!rauschen) argumente.push_back("--no-noise");
  if (hochkant) argumente.insert(argumente.end(), {"--orientation", "6"});
  if (!test::nef_erzeugen(nef, argumente)) return false;
  objektiv_eintragen(nef, a);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Measuring the output.

struct Ausgabe {
  int b = 0, h = 0;
  std::vector<float> rgb;  // linear
  std::vector<std::vector<std::uint8_t>> app1;
};

Ausgabe jpeg_lesen(const std::filesystem::path& pfad) {
  const auto d = test::jpeg_dekodieren(test::datei_lesen(pfad));
  Ausgabe a{d.breite, d.hoehe, std::vector<float>(d.pixel.size()), d.app1};
  for (std::size_t i = 0; i < d.pixel.size(); ++i) {
    const double s = d.pixel[i] / 255.0;
    a.rgb[i] = static_cast<float>(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
  }
  return a;
}

float wert(const Ausgabe& a, int x, int y, int c) {
  return a.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(a.b) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)];
}

// Where a dark line crosses position `quer` of a row (waagrecht: the line runs along x, and the
// centre is found along y), searched within ±6 pixels of `nahe`: the centroid of the dip below
// the local grey, in channel c. Nothing when no line is there.
std::optional<double> linienmitte(const Ausgabe& a, bool waagrecht, int quer, double nahe, int c) {
  const int laenge = waagrecht ? a.h : a.b;
  auto v = [&](int t) { return waagrecht ? wert(a, quer, t, c) : wert(a, t, quer, c); };
  const int m = static_cast<int>(std::lround(nahe));
  if (m - 12 < 0 || m + 12 >= laenge) return std::nullopt;
  int tief = m;
  for (int t = m - 6; t <= m + 6; ++t)
    if (v(t) < v(tief)) tief = t;
  const double grund = std::max({v(tief - 8), v(tief + 8), v(tief - 9), v(tief + 9)});
  if (v(tief) > 0.5 * grund) return std::nullopt;
  double summe = 0, gewicht = 0;
  for (int t = tief - 4; t <= tief + 4; ++t) {
    const double g = std::max(0.0, grund - v(t));
    summe += g * t;
    gewicht += g;
  }
  return summe / gewicht;
}

// The lines of the output crossing the middle column (waagrecht) or row, as centres there.
std::vector<double> linien_finden(const Ausgabe& a, bool waagrecht) {
  std::vector<double> mitten;
  const int laenge = waagrecht ? a.h : a.b;
  const int quer = waagrecht ? a.b / 2 + static_cast<int>(ABSTAND / 2) : a.h / 2 + static_cast<int>(ABSTAND / 2);
  for (int t = 20; t < laenge - 20; t += 5) {
    const auto m = linienmitte(a, waagrecht, quer, t, 1);
    if (m && (mitten.empty() || *m - mitten.back() > ABSTAND / 2)) mitten.push_back(*m);
  }
  return mitten;
}

// How far a line's centres stray from the straight line fitted through them: the largest
// distance, in pixels, of the centres averaged over 9 neighbouring positions (27 pixels), so
// that what is measured is the line's course, not the demosaicing's pixel-to-pixel jitter.
double abweichung_von_gerade(const std::vector<std::pair<double, double>>& punkte) {
  const double n = static_cast<double>(punkte.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : punkte) sx += x, sy += y, sxx += x * x, sxy += x * y;
  const double steig = (n * sxy - sx * sy) / (n * sxx - sx * sx), achse = (sy - steig * sx) / n;
  std::vector<double> rest;
  for (const auto& [x, y] : punkte) rest.push_back(y - (achse + steig * x));
  constexpr std::size_t FENSTER = 9;
  double max = 0;
  for (std::size_t i = 0; i + FENSTER <= rest.size(); ++i)
    max = std::max(max, std::abs(std::accumulate(rest.begin() + static_cast<std::ptrdiff_t>(i),
                                                 rest.begin() + static_cast<std::ptrdiff_t>(i + FENSTER), 0.0) /
                                 FENSTER));
  return max;
}

// The largest deviation from straightness over every line of the grid that runs through most of
// the picture, and how many lines were measured.
std::pair<double, int> geradheit(const Ausgabe& a) {
  double schlimmste = 0;
  int gemessen = 0;
  for (const bool waagrecht : {true, false}) {
    const auto quer_linien = linien_finden(a, !waagrecht);
    for (const double start : linien_finden(a, waagrecht)) {
      const int laenge = waagrecht ? a.b : a.h;
      std::vector<std::pair<double, double>> punkte;
      // From the middle outwards, each step searched near where the last one was found; in the
      // order of the positions.
      for (const int richtung : {-1, 1}) {
        double nahe = start;
        int fehlt = 0;
        for (int q = laenge / 2 + static_cast<int>(ABSTAND / 2); q >= 8 && q < laenge - 8; q += richtung * 3) {
          const bool kreuzung = std::any_of(quer_linien.begin(), quer_linien.end(),
                                            [q](double l) { return std::abs(q - l) < 6; });
          if (kreuzung) continue;
          const auto m = linienmitte(a, waagrecht, q, nahe, 1);
          // Where another line crosses, none is found; a line that stays away has ended.
          if (!m && ++fehlt > 8) break;
          if (!m) continue;
          fehlt = 0;
          nahe = *m;
          punkte.emplace_back(q, *m);
        }
      }
      std::sort(punkte.begin(), punkte.end());
      if (punkte.size() < static_cast<std::size_t>(laenge / 3 / 2)) continue;  // cut by the border
      schlimmste = std::max(schlimmste, abweichung_von_gerade(punkte));
      ++gemessen;
    }
  }
  return {schlimmste, gemessen};
}

test::Lauf umwandeln(const std::filesystem::path& nef, const std::filesystem::path& ziel,
                     std::vector<std::string> weitere = {}) {
  std::vector<std::string> a = {"--en", "--hdr", "neutral", "--groesse", "original", "--schaerfen", "0",
                                "--ziel", ziel.string()};
  a.insert(a.end(), weitere.begin(), weitere.end());
  a.push_back(nef.string());
  return quorvel_starten(a, OHNE_ANZEIGE);
}

std::filesystem::path ausgabe_von(const std::filesystem::path& ziel, const std::filesystem::path& nef) {
  return ziel / (pfad_utf8(nef.stem()) + "_4k.jpg");
}

// The file converted with the correction, whose notice must name `was`, and without it: what
// messen finds in each output.
template <class Messen>
auto mit_und_ohne(const std::filesystem::path& nef, const TempOrdner& ordner, const std::string& was, Messen messen) {
  const auto mit = umwandeln(nef, ordner / "mit");
  EXPECT_EQ(mit.status, 0) << mit.aus << mit.fehler;
  EXPECT_NE(mit.aus.find(was), std::string::npos) << mit.aus;
  EXPECT_EQ(umwandeln(nef, ordner / "ohne", {"--keine-objektivkorrektur"}).status, 0);
  return std::pair{messen(jpeg_lesen(ausgabe_von(ordner / "mit", nef))),
                   messen(jpeg_lesen(ausgabe_von(ordner / "ohne", nef)))};
}

// ---------------------------------------------------------------------------------------------

struct Fall {
  const char* name;
  const char* kamera;      // as the body writes IFD0 Model
  const char* objektiv;    // as the body writes LensModel; empty: none
  const char* in_daten;    // the lens's model in the lens data
  double brennweite, blende;
  std::array<std::uint8_t, 8> nikon_id{};  // the maker note's lens ID; all zero: none
  bool hochkant = false;                   // shot upright (orientation 6)
};
void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

class Verzeichnung : public testing::TestWithParam<Fall> {};

// A grid of straight lines recorded through the lens comes out straight; without the correction
// the same file's lines bend (the measurement sees what it is meant to).
TEST_P(Verzeichnung, GridComesOutStraight) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Fall& f = GetParam();
  // The picture as it comes out, upright.
  const int B = f.hochkant ? 1000 : 1500, H = f.hochkant ? 1500 : 1000;
  const Linse linse = linse_lesen(f.in_daten, f.brennweite, f.blende);
  TempOrdner ordner;
  const auto nef = ordner / (std::string(f.name) + ".nef");
  if (!nef_machen(nef, std::string("gitter-") + f.name, 1500, 1000, {f.kamera, f.objektiv, f.brennweite, f.blende, f.nikon_id},
                  [&] { return aufnehmen(B, H, linse, gitter(B, H)); }, false, f.hochkant))
    GTEST_SKIP() << "generator not available";

  const auto [mit, ohne] = mit_und_ohne(nef, ordner, std::string("Lens correction: ") + f.in_daten + " at ",
                                        [&](const Ausgabe& a) {
                                          EXPECT_EQ(a.b, B);  // the size of the picture stays
                                          EXPECT_EQ(a.h, H);
                                          return geradheit(a);
                                        });
  EXPECT_GE(mit.second, 20);
  EXPECT_LE(mit.first, 0.5) << mit.second << " lines";
  EXPECT_GT(ohne.first, 1.0) << ohne.second << " lines";
}

INSTANTIATE_TEST_SUITE_P(
    Objektive, Verzeichnung,
    testing::Values(
        Fall{"Z24_120Bei24", "NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", "Nikkor Z 24-120mm f/4 S", 24, 4},
        Fall{"Z24_120Bei50", "NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", "Nikkor Z 24-120mm f/4 S", 50, 4},
        Fall{"Z24_120Bei120", "NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", "Nikkor Z 24-120mm f/4 S", 120, 4},
        Fall{"Z14_30Bei14", "NIKON Z 7", "NIKKOR Z 14-30mm f/4 S", "Nikkor Z 14-30mm f/4 S", 14, 4},
        Fall{"DxAufDx", "NIKON Z 50", "NIKKOR Z DX 16-50mm f/3.5-6.3 VR", "Nikkor Z DX 16-50mm f/3.5-6.3 VR", 16, 3.5},
        // An F-mount lens on a Z body (through the adapter): no LensModel, only the maker note's
        // lens ID, which Exiv2 names "Nikon AF-S Zoom-Nikkor 24-70mm f/2.8G ED".
        Fall{"FAufZ", "NIKON Z6_3", "", "Nikon AF-S Zoom-Nikkor 24-70mm f/2.8G ED", 24, 4,
             {0x93, 0x48, 0x37, 0x5C, 0x24, 0x24, 0x95, 0x06}},
        // Held upright: the picture is turned before it is corrected.
        Fall{"Hochkant", "NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", "Nikkor Z 24-120mm f/4 S", 24, 4, {}, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A flat field darkened by the lens's vignetting comes out flat: the means of 50 × 50 blocks
// across the picture within 1 % of each other (the corners were at a fifth of the centre).
TEST(Objektivkorrektur, VignettedFlatFieldComesOutFlat) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  constexpr int B = 1500, H = 1000;
  const Linse linse = linse_lesen("Nikkor Z 24-120mm f/4 S", 24, 4);
  ASSERT_LT(linse.k1, -0.4);  // the calibration the test stands on
  // A bright patch in the middle holds the generator's brightest percent, which it stretches,
  // so that the field itself is recorded linearly.
  auto feld = [](double x, double y, int) {
    return static_cast<float>(std::abs(x - B / 2.0) < 110 && std::abs(y - H / 2.0) < 80 ? 0.95 : 0.5);
  };
  TempOrdner ordner;
  const auto nef = ordner / "feld.nef";
  if (!nef_machen(nef, "feld", B, H, {"NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", 24, 4},
                  [&] { return aufnehmen(B, H, linse, feld); }, true))
    GTEST_SKIP() << "generator not available";

  auto spanne = [](const Ausgabe& a) {
    double lo = 1e9, hi = 0;
    for (int y0 = 25; y0 + 50 <= a.h - 25; y0 += 50)
      for (int x0 = 25; x0 + 50 <= a.b - 25; x0 += 50) {
        if (std::abs(x0 + 25 - a.b / 2) < 180 && std::abs(y0 + 25 - a.h / 2) < 150) continue;
        double summe = 0;
        for (int y = y0; y < y0 + 50; ++y)
          for (int x = x0; x < x0 + 50; ++x) summe += wert(a, x, y, 1);
        lo = std::min(lo, summe / 2500), hi = std::max(hi, summe / 2500);
      }
    return hi / lo;
  };
  const auto [mit, ohne] = mit_und_ohne(nef, ordner, "vignetting", spanne);
  EXPECT_LE(mit, 1.01);
  EXPECT_GT(ohne, 2.5);
}

// Lateral colour: red and blue recorded larger than green by the lens's TCA (the 14-30 mm at
// 14 mm, up to 0.7 pixel at this size). Corrected, the three colours of a line lie within 0.3
// pixel of each other all over the picture; uncorrected, they do not.
TEST(Objektivkorrektur, ColoursOfAnEdgeLineUp) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  constexpr int B = 4500, H = 3000;
  const Linse linse = linse_lesen("Nikkor Z 14-30mm f/4 S", 14, 4);
  ASSERT_GT(linse.vb, 1.0002);
  TempOrdner ordner;
  const auto nef = ordner / "farbsaum.nef";
  if (!nef_machen(nef, "farbsaum", B, H, {"NIKON Z 7", "NIKKOR Z 14-30mm f/4 S", 14, 4},
                  [&] { return aufnehmen(B, H, linse, gitter(B, H)); }))
    GTEST_SKIP() << "generator not available";

  // The largest offset of red or blue from green, each averaged along the outer part of a line.
  auto versatz = [](const Ausgabe& a) {
    double groesster = 0;
    for (const bool waagrecht : {true, false}) {
      const auto quer_linien = linien_finden(a, !waagrecht);
      const int laenge = waagrecht ? a.b : a.h;
      for (const double linie : linien_finden(a, waagrecht)) {
        const int mitte_quer = (waagrecht ? a.h : a.b) / 2;
        if (std::abs(linie - mitte_quer) < 0.6 * mitte_quer) continue;  // the outer lines only
        for (const int richtung : {-1, 1}) {
          double summe[3] = {}, n = 0, nahe = linie;
          int fehlt = 0;
          // Followed from the middle; measured on its outer half.
          for (int q = laenge / 2 + static_cast<int>(ABSTAND / 2); q >= 10 && q < laenge - 10; q += richtung * 2) {
            if (std::any_of(quer_linien.begin(), quer_linien.end(), [q](double l) { return std::abs(q - l) < 6; }))
              continue;
            const auto g = linienmitte(a, waagrecht, q, nahe, 1);
            // Where another line crosses, none is found; a line that stays away has ended.
            if (!g && ++fehlt > 12) break;
            if (!g) continue;
            fehlt = 0;
            nahe = *g;
            if (std::abs(q - laenge / 2) < laenge / 4) continue;
            const auto r = linienmitte(a, waagrecht, q, nahe, 0);
            const auto bl = linienmitte(a, waagrecht, q, nahe, 2);
            if (!r || !bl) continue;
            summe[0] += *r - *g, summe[2] += *bl - *g, n += 1;
          }
          if (n < 50) continue;
          groesster = std::max({groesster, std::abs(summe[0] / n), std::abs(summe[2] / n)});
        }
      }
    }
    return groesster;
  };
  const auto [mit, ohne] = mit_und_ohne(nef, ordner, "lateral colour", versatz);
  EXPECT_LE(mit, 0.3);
  EXPECT_GT(ohne, 0.3);
}

// Every file without a lens the lens data know converts to the same bytes as without the
// correction, and says so only where it names a lens: the real and synthetic files of the data
// folder (no lens model; the D1's maker note says only "20mm f/2.8"), a lens nobody calibrated,
// and a known lens without a focal length.
TEST(Objektivkorrektur, FilesWithoutAKnownLensStayByteForByte) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner ordner;
  std::vector<std::string> dateien;
  for (const auto& d : std::filesystem::directory_iterator(test::rohdaten()))
    if (d.path().extension() == ".nef") dateien.push_back(d.path().string());
  std::sort(dateien.begin(), dateien.end());
  const auto unbekannt = ordner / "unbekannt.nef";
  const auto ohne_brennweite = ordner / "ohne_brennweite.nef";
  const auto steuerzeichen = ordner / "steuerzeichen.nef";
  for (const auto& [nef, aufnahme] : {std::pair{unbekannt, Aufnahme{"NIKON Z6_3", "Lomography Petzval 85 f/2.2", 85, 2.2}},
                                      std::pair{ohne_brennweite, Aufnahme{"NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", 0, 4}},
                                      std::pair{steuerzeichen, Aufnahme{"NIKON Z6_3", "Eigenbau\x1b[2J\n50mm", 50, 2}}}) {
    if (!test::nef_erzeugen(nef, {"--width", "600", "--height", "400", "--model", "NIKON Z6_3"}))
      GTEST_SKIP() << "generator not available";
    objektiv_eintragen(nef, aufnahme);
    dateien.push_back(nef.string());
  }
  std::vector<std::string> a = {"--en", "--ziel", (ordner / "mit").string()};
  a.insert(a.end(), dateien.begin(), dateien.end());
  const auto mit = quorvel_starten(a, OHNE_ANZEIGE);
  a[2] = (ordner / "ohne").string();
  a.insert(a.begin() + 1, "--keine-objektivkorrektur");
  const auto ohne = quorvel_starten(a, OHNE_ANZEIGE);
  ASSERT_EQ(mit.status, 0);
  const auto namen = test::dateien_in(ordner / "mit");
  EXPECT_EQ(namen, test::dateien_in(ordner / "ohne"));
  EXPECT_GE(namen.size(), 12u);
  for (const auto& n : namen)
    EXPECT_EQ(test::datei_lesen(ordner / "mit" / n), test::datei_lesen(ordner / "ohne" / n)) << n;
  EXPECT_EQ(mit.aus.find("Lens correction"), std::string::npos) << mit.aus;
  const std::string unbekannt_zeile = "[quorvel] no lens correction: lens Lomography Petzval 85 f/2.2 unknown\n";
  const auto p = mit.aus.find(unbekannt_zeile);
  EXPECT_NE(p, std::string::npos) << mit.aus;
  EXPECT_EQ(mit.aus.find(unbekannt_zeile, p + 1), std::string::npos) << "said once";
  EXPECT_EQ(ohne.aus.find("lens correction"), std::string::npos) << ohne.aus;
  // A lens name with control characters reaches the console escaped, on one line.
  EXPECT_NE(mit.aus.find("[quorvel] no lens correction: lens Eigenbau\\x1b[2J\\n50mm unknown\n"), std::string::npos)
      << mit.aus;
  EXPECT_EQ(mit.aus.find('\x1b'), std::string::npos);
}

// The notice in German, and the EXIF of a corrected file carried over with its lens tags.
TEST(Objektivkorrektur, GermanNoticeAndLensTagsInTheJpeg) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner ordner;
  const auto nef = ordner / "z.nef";
  if (!test::nef_erzeugen(nef, {"--width", "600", "--height", "400", "--model", "NIKON Z6_3"}))
    GTEST_SKIP() << "generator not available";
  objektiv_eintragen(nef, {"NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", 35, 5.6});
  std::vector<std::string> umgebung = OHNE_ANZEIGE;
  umgebung.back() = "LANG=de_DE.UTF-8";
  const auto l = quorvel_starten({"--de", "--ziel", ordner.pfad().string(), nef.string()}, umgebung);
  ASSERT_EQ(l.status, 0) << l.fehler;
  EXPECT_NE(l.aus.find("[quorvel] Objektivkorrektur: Nikkor Z 24-120mm f/4 S bei 35 mm – Verzeichnung, "
                       "Vignettierung, Farbsäume\n"),
            std::string::npos)
      << l.aus;
  const auto jpg = test::datei_lesen(ordner / "z_4k.jpg");
  auto bild = Exiv2::ImageFactory::open(jpg.data(), static_cast<long>(jpg.size()));
  bild->readMetadata();
  const Exiv2::ExifData& exif = bild->exifData();
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.LensModel"))->toString(), "NIKKOR Z 24-120mm f/4 S");
  EXPECT_FLOAT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.FocalLength"))->toFloat(), 35.0f);
  EXPECT_FLOAT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.FNumber"))->toFloat(), 5.6f);
}

// An Ultra HDR file: the gain map is made from the corrected picture too, so that its lines lie
// where the primary picture's lie, at the map's half size, to the borders.
TEST(Objektivkorrektur, GainMapLinesUpWithThePrimaryPicture) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  constexpr int B = 1500, H = 1000;
  const Linse linse = linse_lesen("Nikkor Z 24-120mm f/4 S", 24, 4);
  TempOrdner ordner;
  const auto nef = ordner / "hdr.nef";
  // Bright lines on a dark grey: after the exposure anchor they lie above white, where the gain
  // map has something to say.
  if (!nef_machen(nef, "hdr-gitter", B, H, {"NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", 24, 4},
                  [&] { return aufnehmen(B, H, linse, gitter(B, H, 0.9, 0.1)); }))
    GTEST_SKIP() << "generator not available";
  const auto l = quorvel_starten({"--en", "--hdr", "ultrahdr", "--groesse", "original", "--schaerfen", "0",
                                  "--ziel", ordner.pfad().string(), nef.string()},
                                 OHNE_ANZEIGE);
  ASSERT_EQ(l.status, 0) << l.aus << l.fehler;
  const auto bytes = test::datei_lesen(ordner / "hdr_uhdr.jpg");

  // The gain map is the JPEG after the primary one: the last start of an image that decodes.
  std::optional<test::Dekodiert> karte;
  for (std::size_t p = bytes.size() - 3; p > 2 && !karte; --p) {
    if (bytes[p] != 0xFF || bytes[p + 1] != 0xD8 || bytes[p + 2] != 0xFF) continue;
    try {
      karte = test::jpeg_dekodieren(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.end()));
    } catch (const std::exception&) {
    }
  }
  ASSERT_TRUE(karte);
  ASSERT_EQ(karte->breite, B / 2);
  ASSERT_EQ(karte->hoehe, H / 2);

  // Both pictures with their lines dark: the primary's brightness and the map's gain turned over.
  auto umgekehrt = [](const test::Dekodiert& d) {
    Ausgabe a{d.breite, d.hoehe, std::vector<float>(static_cast<std::size_t>(d.breite) * static_cast<std::size_t>(d.hoehe) * 3), {}};
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
      a.rgb[i] = 1.0f - d.pixel[d.komponenten == 1 ? i / 3 : i] / 255.0f;
    return a;
  };
  const Ausgabe primaer = umgekehrt(test::jpeg_dekodieren(bytes));
  const Ausgabe gain = umgekehrt(*karte);

  // Each vertical line's centre near the top and bottom border, and each horizontal line's near
  // the left and right border, in both pictures: the map's, doubled, against the primary's.
  auto groesster_versatz = [&](const Ausgabe& bild, int& verglichen) {
    double groesster = 0;
    for (const bool waagrecht : {true, false}) {
      const int laenge = waagrecht ? B : H;
      for (const double linie : linien_finden(bild, waagrecht)) {
        for (const int q : {laenge / 16, laenge - laenge / 16}) {
          const auto p = linienmitte(bild, waagrecht, q, linie, 1);
          if (!p) continue;
          const auto g = linienmitte(gain, waagrecht, q / 2, *p / 2, 1);
          if (!g) continue;
          groesster = std::max(groesster, std::abs(2 * *g + 0.5 - *p));
          ++verglichen;
        }
      }
    }
    return groesster;
  };
  int verglichen = 0;
  EXPECT_LE(groesster_versatz(primaer, verglichen), 1.0);
  EXPECT_GE(verglichen, 40);
  // The measurement sees a map that does not fit: the uncorrected primary against this map.
  ASSERT_EQ(quorvel_starten({"--en", "--hdr", "ultrahdr", "--groesse", "original", "--schaerfen", "0",
                             "--keine-objektivkorrektur", "--ziel", (ordner / "ohne").string(), nef.string()},
                            OHNE_ANZEIGE).status, 0);
  int ohne = 0;
  EXPECT_GT(groesster_versatz(umgekehrt(test::jpeg_dekodieren(test::datei_lesen(ordner / "ohne" / "hdr_uhdr.jpg"))), ohne),
            2.0);
}

}  // namespace
}  // namespace quorvel
