#include "develop/dekodieren/raw_laden.h"

#include "develop/ausgabe/groesse.h"
#include "develop/ausrichtung.h"
#include "develop/dekodieren/ahd.h"
#include "develop/dekodieren/lichter.h"
#include "develop/dekodieren/nikon_farbmatrizen.h"
#include "develop/farbe/farbe.h"
#include "develop/metadaten/metadaten.h"
#include "develop/speicher.h"
#include "testhilfe/testhilfe.h"
#include "texte/texte.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using test::rohdatei;

double mittel(const LinearBild& l) {
  return std::accumulate(l.daten.begin(), l.daten.end(), 0.0) / static_cast<double>(l.daten.size());
}

TEST(NefLaden, RealD1DevelopsLinearAtFullSize) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const LinearBild l = nef_laden_linear(rohdatei("nikon-d1-12bit-uncompressed.nef"));
  EXPECT_EQ(l.breite, 2012);
  EXPECT_EQ(l.hoehe, 1324);
  const auto [mn, mx] = std::minmax_element(l.daten.begin(), l.daten.end());
  EXPECT_GE(*mn, 0.0f);
  EXPECT_LE(*mx, 1.0f);
  EXPECT_GT(mittel(l), 0.01);
}

TEST(NefLaden, FlatGreyIsNeutralAtItsLevel) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const LinearBild l = nef_laden_linear(rohdatei("nikon-d1-synthetic-1024x680-flat-grey.nef"));
  const std::size_t mitte = (340 * 1024 + 512) * 3;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(l.daten[mitte + static_cast<std::size_t>(c)], 0.18, 0.002);
}

TEST(NefLaden, OrientationFromLibRawOrFromIfd0GivesTheSameUprightPicture) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  for (const char* ori : {"6", "8"}) {
    Hinweise ohne_hinweis, hinweise;
    testing::internal::CaptureStdout();
    const LinearBild sichtbar = nef_laden_linear(
        rohdatei(std::string("nikon-d1-synthetic-1024x680-orientation") + ori + ".nef"), &ohne_hinweis);
    const LinearBild versteckt = nef_laden_linear(
        rohdatei(std::string("nikon-d1-synthetic-1024x680-orientation") + ori + "-hidden.nef"), &hinweise);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the develop layer does not print
    ASSERT_EQ(hinweise.size(), 1u);
    const std::string& hinweis = hinweise[0];

    EXPECT_EQ(sichtbar.breite, 680) << ori;
    EXPECT_EQ(sichtbar.hoehe, 1024) << ori;
    EXPECT_EQ(versteckt.breite, 680) << ori;
    EXPECT_EQ(versteckt.hoehe, 1024) << ori;
    EXPECT_TRUE(ohne_hinweis.empty());
    EXPECT_NE(hinweis.find(std::string("Ausrichtung ") + ori + " aus dem EXIF nachgeholt"),
              std::string::npos)
        << hinweis;
    // The orientation left to the floats: asked for as codes, the picture comes as floats.
    const Entwickelt e = nef_entwickeln(
        rohdatei(std::string("nikon-d1-synthetic-1024x680-orientation") + ori + "-hidden.nef"), nullptr, nullptr, {},
        nullptr, [](const NefMetadaten&) { return true; });
    EXPECT_TRUE(e.codes.leer()) << ori;
    EXPECT_EQ(e.lin.daten, versteckt.daten) << ori;
    // Same sensor data, same rotation: the pixels agree.
    double abweichung = 0.0;
    for (std::size_t i = 0; i < sichtbar.daten.size(); ++i)
      abweichung += std::abs(sichtbar.daten[i] - versteckt.daten[i]);
    EXPECT_LT(abweichung / static_cast<double>(sichtbar.daten.size()), 1e-4) << ori;
    // Upright: the sky (bright) is at the top.
    double oben = 0, unten = 0;
    for (std::size_t i = 0; i < 680 * 3 * 100; ++i) oben += sichtbar.daten[i];
    for (std::size_t i = sichtbar.daten.size() - 680 * 3 * 100; i < sichtbar.daten.size(); ++i)
      unten += sichtbar.daten[i];
    EXPECT_GT(oben, unten) << ori;
  }
}

struct Fehlerfall {
  const char* datei;
  const char* im_text;  // LibRaw's or our words inside nef_fehler
  bool he = false;      // a high-efficiency NEF: the camera setting is the advice
};
void PrintTo(const Fehlerfall& f, std::ostream* os) { *os << f.datei; }


class NefFehler : public testing::TestWithParam<Fehlerfall> {};

// Each refusal says its own reason; only a high-efficiency NEF gets advice, and it is the
// camera setting that helps. Nothing sends the photographer to update anything.
TEST_P(NefFehler, RefusedWithItsReasonAndOnlyTheAdviceThatHelps) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  for (const char* sprache : {"en", "de"}) {
    set_sprache(sprache);
    try {
      nef_laden_linear(rohdatei(GetParam().datei));
      ADD_FAILURE() << "accepted " << GetParam().datei;
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind(sprache == std::string("en") ? "NEF not readable (" : "NEF nicht lesbar (", 0), 0u) << text;
      if (sprache == std::string("en")) {
        EXPECT_NE(text.find(GetParam().im_text), std::string::npos) << text;
      }
      EXPECT_EQ(text.find("'Lossless compressed'") != std::string::npos, GetParam().he) << text;
      for (const char* nie : {"Z6 III", "0.22", "install", "LibRaw 0.", "neuer", "newer"})
        EXPECT_EQ(text.find(nie), std::string::npos) << nie << " in " << text;
    }
  }
  set_sprache("de");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, NefFehler,
    testing::Values(Fehlerfall{"nikon-d1-truncated-2000000.nef", "Input/output error"},
                    Fehlerfall{"nikon-d750-first-128-bytes.nef", "Input/output error"},
                    Fehlerfall{"nikon-d70s-jpeg-renamed-nef.nef", "not RAW file"},
                    Fehlerfall{"nikon-d70-stripped-no-pixels.nef", "data corrupted at 1378"},
                    Fehlerfall{"nikon-z6iii-he-star-synthetic.nef", "NEFCompression 14", true},
                    Fehlerfall{"nikon-z6iii-he-star-0x51-synthetic.nef", "NEFCompression 14", true},
                    Fehlerfall{"nikon-z6-he-star-0x51-synthetic.nef", "NEFCompression 14", true},
                    Fehlerfall{"gibt-es-nicht.nef", "No such file"}),
    [](const auto& p) {
      std::string n = p.param.datei;
      std::erase_if(n, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return n;
    });

// The generator's procedural scene in a 3:2 frame: the grey card and the eight chart patches,
// with their linear sRGB values relative to white (reflectance × 0.70 of sunlight).
struct Messfeld {
  double lx, ly;  // centre in frame-height units, as the generator lays the foreground out
  std::array<double, 3> wert;
};
std::vector<Messfeld> messfelder() {
  std::vector<Messfeld> felder = {{0.18, 0.825, {0.126, 0.126, 0.126}}};
  const double patch[8][3] = {{0.55, 0.03, 0.03}, {0.04, 0.30, 0.04}, {0.03, 0.05, 0.42},
                              {0.88, 0.88, 0.88}, {0.62, 0.50, 0.02}, {0.45, 0.04, 0.35},
                              {0.02, 0.30, 0.45}, {0.03, 0.03, 0.03}};
  for (int i = 0; i < 8; ++i)
    felder.push_back({0.345 + (i % 4 + 0.5) * 0.09, 0.72 + (i / 4 + 0.5) * 0.105,
                      {patch[i][0] * 0.7, patch[i][1] * 0.7, patch[i][2] * 0.7}});
  return felder;
}

// The mean of each channel in a small square around a field's centre.
std::array<double, 3> gemessen(const LinearBild& l, const Messfeld& f) {
  const double a = static_cast<double>(l.breite) / l.hoehe;
  const int cx = static_cast<int>((f.lx - 0.75 + 0.5 * a) * l.hoehe);
  const int cy = static_cast<int>(f.ly * l.hoehe);
  std::array<double, 3> summe{};
  int n = 0;
  for (int y = cy - 4; y <= cy + 4; ++y)
    for (int x = cx - 4; x <= cx + 4; ++x, ++n)
      for (int c = 0; c < 3; ++c)
        summe[static_cast<std::size_t>(c)] +=
            l.daten[(static_cast<std::size_t>(y) * static_cast<std::size_t>(l.breite) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)];
  for (auto& s : summe) s /= n;
  return summe;
}

struct Koerper {
  const char* modell;  // the EXIF model
  int bits;            // 12 or 14 lossless compressed; 0 the generator's 12-bit uncompressed
  int schwarz;         // black level in the maker note
};
void PrintTo(const Koerper& k, std::ostream* os) { *os << k.modell << " " << k.bits << " bit"; }

class NikonKoerper : public testing::TestWithParam<Koerper> {};

// The generator makes each body's raw colours with its published matrix: developed with that
// matrix, the grey card and the colour chart come back as the scene has them, whatever the
// installed LibRaw knows of the body.
TEST_P(NikonKoerper, GreyCardAndChartComeOutAsTheSceneHasThem) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Koerper k = GetParam();
  test::TempOrdner temp;
  const auto roh = temp / "roh.nef", datei = temp / "koerper.nef";
  if (!test::nef_erzeugen(roh, {"--width", "360", "--height", "240", "--model", k.modell}))
    GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
  if (k.bits == 0) std::filesystem::copy_file(roh, datei);
  else if (!test::nef_verlustfrei(roh, datei, k.bits, k.schwarz))
    GTEST_SKIP() << "lossless re-encoder not available beside " QUORVEL_MAKE_NEF;

  const LinearBild l = nef_laden_linear(datei);
  ASSERT_EQ(l.breite, 360);
  ASSERT_EQ(l.hoehe, 240);
  for (const Messfeld& f : messfelder()) {
    const auto m = gemessen(l, f);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(m[c], f.wert[c], 0.004 + 0.02 * f.wert[c])
          << k.modell << " field at " << f.lx << "," << f.ly << " channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Koerper, NikonKoerper,
    testing::Values(Koerper{"NIKON Z6_3", 14, 1008}, Koerper{"NIKON Z 8", 14, 1008},
                    Koerper{"NIKON Z 9", 14, 1008}, Koerper{"NIKON Z f", 14, 1008},
                    Koerper{"NIKON Z 5", 14, 1008}, Koerper{"NIKON Z 6", 14, 1008},
                    Koerper{"NIKON Z 6_2", 14, 1008}, Koerper{"NIKON Z 7_2", 14, 1008},
                    Koerper{"NIKON Z fc", 14, 1008}, Koerper{"NIKON Z 30", 14, 1008},
                    Koerper{"NIKON Z 50", 14, 1008}, Koerper{"NIKON D850", 14, 1008},
                    Koerper{"NIKON D780", 14, 1008}, Koerper{"NIKON D6", 14, 1008},
                    Koerper{"NIKON D7500", 14, 1008}, Koerper{"NIKON Z6_3", 14, 600},
                    Koerper{"NIKON Z6_3", 12, 0}, Koerper{"NIKON D850", 12, 0},
                    Koerper{"NIKON Z6_3", 0, 0}),
    [](const auto& p) {
      std::string n = p.param.modell;
      std::erase_if(n, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return n + "_" + std::to_string(p.param.bits) + "bit_black" + std::to_string(p.param.schwarz);
    });

// LibRaw's processing as it comes, with the colours of our table given the way LibRaw gives a
// body the colours of its own table.
class LibRawAllein : public LibRaw {
 public:
  void farbmatrix(const std::array<short, 9>& xyz_zu_kamera) {
    double cam_xyz[4][3] = {};
    for (std::size_t i = 0; i < xyz_zu_kamera.size(); ++i) cam_xyz[i / 3][i % 3] = xyz_zu_kamera[i] / 10000.0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) imgdata.color.cam_xyz[i][j] = static_cast<float>(cam_xyz[i][j]);
    cam_xyz_coeff(imgdata.color.rgb_cam, cam_xyz);
    libraw_internal_data.internal_output_params.raw_color = 0;
    imgdata.rawdata.ioparams.raw_color = 0;
    std::memcpy(imgdata.rawdata.color.cam_xyz, imgdata.color.cam_xyz, sizeof imgdata.color.cam_xyz);
    std::memcpy(imgdata.rawdata.color.rgb_cam, imgdata.color.rgb_cam, sizeof imgdata.color.rgb_cam);
    std::memcpy(imgdata.rawdata.color.pre_mul, imgdata.color.pre_mul, sizeof imgdata.color.pre_mul);
  }
  // LibRaw 0.22 cuts every product of its highlight blending to an int; the program keeps
  // 0.20's arithmetic (lichter_mischen, compared with LibRaw's in lichter_test). There, the
  // blending goes through the callback after the demosaicing, with the program's.
  void mischen_wie_libraw_020() {
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 22)
    if (imgdata.params.highlight != 2) return;
    imgdata.params.highlight = 1;
    callbacks.post_interpolate_cb = [](void* p) {
      auto& d = static_cast<LibRaw*>(p)->imgdata;
      lichter_mischen(d.image, std::size_t{d.sizes.height} * d.sizes.width, d.idata.colors, d.color.pre_mul);
    };
#endif
  }
  // From LibRaw 0.21 on, LibRaw's AHD computes its tables in float and differs from 0.20's at
  // a few pixels; the program keeps 0.20's (ahd_tafeln). There, LibRaw demosaics through the
  // Bayer callback with the program's AHD and 0.20's tables, so that every other step is still
  // compared with LibRaw's own; the AHD itself is compared with LibRaw's on equal tables in
  // ahd_test.
  void ahd_wie_libraw_020() {
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
    callbacks.interpolate_bayer_cb = [](void* p) {
      auto* r = static_cast<LibRawAllein*>(static_cast<LibRaw*>(p));
      auto& d = r->imgdata;
      if (d.idata.colors != 3 || !ahd_bayer(d.idata.filters)) {
        r->ahd_interpolate();
        return;
      }
      const AhdTafeln t = ahd_tafeln(d.color.rgb_cam, d.idata.colors);
      r->border_interpolate(5);
      ahd_interpolieren(d.image, d.sizes.width, d.sizes.height, d.idata.filters, t.cbrt, t.xyz_cam);
    };
#endif
  }
};

// The samples LibRaw's own processing and copy give (open, unpack, dcraw_process,
// dcraw_make_mem_image, with the program's settings), each divided by 65535.
LinearBild von_libraw_allein(const std::filesystem::path& pfad, int highlight = 2) {
  auto raw = std::make_unique<LibRawAllein>();
  auto& p = raw->imgdata.params;
  p.use_camera_wb = 1;
  p.no_auto_bright = 1;
  p.output_bps = 16;
  p.gamm[0] = p.gamm[1] = 1.0;
  p.highlight = highlight;
  p.user_qual = 3;
  p.output_color = 1;
  p.user_flip = -1;
  LinearBild l;
  if (raw->open_file(pfad.string().c_str()) != LIBRAW_SUCCESS) return l;
  if (const auto modell = nef_metadaten_lesen(pfad).modell)
    if (const NikonFarbmatrix* m = nikon_farbmatrix(*modell)) raw->farbmatrix(m->xyz_zu_kamera);
  int r = raw->unpack();
  raw->ahd_wie_libraw_020();
  raw->mischen_wie_libraw_020();
  if (r == LIBRAW_SUCCESS) r = raw->dcraw_process();
  libraw_processed_image_t* bild = r == LIBRAW_SUCCESS ? raw->dcraw_make_mem_image(&r) : nullptr;
  if (!bild) return l;
  l.breite = bild->width;
  l.hoehe = bild->height;
  const auto* samples = reinterpret_cast<const std::uint16_t*>(bild->data);
  l.daten = Puffer<float>(static_cast<std::size_t>(bild->width) * bild->height * 3);
  for (std::size_t i = 0; i < l.daten.size(); ++i) l.daten[i] = static_cast<float>(samples[i]) / 65535.0f;
  LibRaw::dcraw_clear_mem(bild);
  return l;
}

struct Vorlage {
  const char* name;
  std::vector<std::string> erzeugen;  // make-nef's arguments; none for a file of the folder
  int bits;                           // re-encoded lossless with this many bits; 0 as made
  bool abgleich = false;              // given a white balance whose clipped samples are blended
};

// Gives a NEF the generator made for another body than the D1 a white balance of 2 for red and
// 1.5 for blue: the generator writes the maker note's WB_RBLevels as four rationals of 1, big-
// endian, which are found by their bytes (they must be there once) and rewritten.
bool weissabgleich_setzen(const std::filesystem::path& pfad) {
  std::vector<std::uint8_t> b = test::datei_lesen(pfad);
  std::vector<std::uint8_t> einsen;
  for (int i = 0; i < 8; ++i) einsen.insert(einsen.end(), {0, 0, 0, 1});
  const auto da = std::search(b.begin(), b.end(), einsen.begin(), einsen.end());
  if (da == b.end() || std::search(da + 1, b.end(), einsen.begin(), einsen.end()) != b.end()) return false;
  da[3] = 2;               // red 2/1
  da[11] = 3, da[15] = 2;  // blue 3/2
  test::datei_schreiben(pfad, b);
  return true;
}

void PrintTo(const Vorlage& v, std::ostream* os) { *os << v.name; }

class WieLibRaw : public testing::TestWithParam<Vorlage> {};

// The development shares LibRaw's one-core steps out over the cores and folds its colour step
// into the float copy: every sample must still be what LibRaw's own processing gives, to the
// bit, upright or turned, with and without a black level.
TEST_P(WieLibRaw, DevelopmentGivesLibRawsOwnSamples) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Vorlage& v = GetParam();
  test::TempOrdner temp;
  std::filesystem::path datei = rohdatei(v.name);
  if (!v.erzeugen.empty()) {
    datei = temp / "vorlage.nef";
    const auto roh = v.bits ? temp / "roh.nef" : datei;
    if (!test::nef_erzeugen(roh, v.erzeugen)) GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
    if (v.abgleich) {
      ASSERT_TRUE(weissabgleich_setzen(roh)) << "the generator's white balance was not found";
    }
    if (v.bits && !test::nef_verlustfrei(roh, datei, v.bits, 1008))
      GTEST_SKIP() << "lossless re-encoder not available beside " QUORVEL_MAKE_NEF;
  }
  const LinearBild erwartet = von_libraw_allein(datei);
  ASSERT_FALSE(erwartet.daten.empty()) << "LibRaw alone did not develop " << v.name;
  if (v.abgleich) {
    ASSERT_NE(von_libraw_allein(datei, 1).daten, erwartet.daten) << "nothing to blend";
  }
  auto vergleichen = [&](const LinearBild& l, const char* wie) {
    ASSERT_EQ(l.breite, erwartet.breite) << wie;
    ASSERT_EQ(l.hoehe, erwartet.hoehe) << wie;
    std::size_t anders = 0, erstes = 0;
    for (std::size_t i = l.daten.size(); i-- > 0;)
      if (l.daten[i] != erwartet.daten[i]) ++anders, erstes = i;
    EXPECT_EQ(anders, 0u) << wie << ": of " << l.daten.size() << " samples; the first at " << erstes << ": "
                          << l.daten[erstes] * 65535.0f << " instead of " << erwartet.daten[erstes] * 65535.0f;
  };
  vergleichen(nef_laden_linear(datei), "alone");
  // In a batch, LibRaw's four-channel image, and the raw image where our decoder reads the
  // file, are the ones the file before used, with that file's samples in them: here blocks of
  // their sizes full of ones, kept by the store in place. They must be taken (and be kept again
  // afterwards), and every sample still be LibRaw's own.
  std::vector<std::size_t> groessen;
  {
    LibRaw kopf;
    ASSERT_EQ(kopf.open_file(datei.string().c_str()), LIBRAW_SUCCESS);
    const auto& s = kopf.imgdata.sizes;
    groessen.push_back(std::size_t{s.width} * s.height * 8 + 1024);
    const std::size_t breite = std::max<std::size_t>(s.raw_width, std::size_t{s.width} + s.left_margin);
    const std::size_t hoehe = std::max<std::size_t>(s.raw_height, std::size_t{s.height} + s.top_margin);
    if (v.bits) groessen.push_back(breite * (hoehe + 8) * 2 + 1024);
  }
  Bildspeicher vorrat;
  const Bildspeicher::Einsatz einsatz(vorrat);
  std::vector<void*> alt;
  for (std::size_t bytes : groessen) {
    alt.push_back(vorrat.c_anfordern(bytes));
    ASSERT_NE(alt.back(), nullptr);
    std::memset(alt.back(), 0xff, bytes);
  }
  for (std::size_t i = 0; i < groessen.size(); ++i) vorrat.c_behalten(alt[i], groessen[i]);
  vergleichen(nef_laden_linear(datei), "in the images the file before used");
  // Handed over as its codes in LibRaw's four-channel image, the picture's floats are the same;
  // the image goes back to the store with the picture.
  {
    Entwickelt e = nef_entwickeln(datei, nullptr, nullptr, {}, nullptr, [](const NefMetadaten&) { return true; });
    ASSERT_FALSE(e.codes.leer()) << "not handed over as codes";
    EXPECT_TRUE(e.lin.daten.empty());
    EXPECT_EQ(static_cast<void*>(e.codes.codes.get()), alt[0]);
    vergleichen(als_linear(e.codes), "as codes");
  }
  for (std::size_t i = 0; i < groessen.size(); ++i) {
    EXPECT_EQ(vorrat.c_anfordern(groessen[i]), alt[i]) << "image " << i << " was not taken, or not kept again";
    vorrat.c_behalten(alt[i], groessen[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dateien, WieLibRaw,
    testing::Values(Vorlage{"nikon-d1-12bit-uncompressed.nef", {}, 0},
                    Vorlage{"nikon-d1-synthetic-1024x680-orientation6.nef", {}, 0},
                    Vorlage{"Z6III_lossless14", {"--width", "602", "--height", "402", "--model", "NIKON Z6_3"}, 14},
                    Vorlage{"D850_uncompressed", {"--width", "400", "--height", "300", "--model", "NIKON D850", "--orientation", "8"}, 0},
                    // A white balance that puts the clip level below the full scale, which the
                    // clipped sun's samples go past, upright and turned.
                    Vorlage{"Z6III_white_balance", {"--width", "400", "--height", "300", "--model", "NIKON Z6_3"}, 0, true},
                    Vorlage{"Z6III_white_balance_turned", {"--width", "400", "--height", "300", "--model", "NIKON Z6_3", "--orientation", "6"}, 0, true}),
    [](const auto& p) {
      std::string n = p.param.name;
      std::erase_if(n, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return n;
    });

// A lossless-compressed stream is shorter than width × height × bits, yet a cut or damaged one
// is refused all the same: the decoder's own reports count.
TEST(NikonKoerper, DamagedLosslessStreamIsRefused) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner temp;
  const auto roh = temp / "roh.nef", ganz = temp / "ganz.nef";
  if (!test::nef_erzeugen(roh, {"--width", "1024", "--height", "680", "--model", "NIKON Z6_3"}))
    GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
  if (!test::nef_verlustfrei(roh, ganz, 14, 1008))
    GTEST_SKIP() << "lossless re-encoder not available beside " QUORVEL_MAKE_NEF;
  const test::Bytes b = test::datei_lesen(ganz);
  EXPECT_NO_THROW(nef_laden_linear(ganz));

  test::Bytes gekuerzt(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() * 2 / 3));
  test::datei_schreiben(temp / "gekuerzt.nef", gekuerzt);
  test::Bytes beschaedigt = b;
  // Bytes in the middle of the Huffman stream (it starts after the preview, at about 52 KB).
  for (std::size_t i = 0; i < 200; ++i) beschaedigt.at(400000 + i * 997 % 200000) ^= static_cast<std::uint8_t>(0x5a + i);
  test::datei_schreiben(temp / "beschaedigt.nef", beschaedigt);
  set_sprache("en");
  for (const char* name : {"gekuerzt.nef", "beschaedigt.nef"}) {
    try {
      nef_laden_linear(temp / name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("NEF not readable (", 0), 0u) << e.what();
    }
  }
  set_sprache("de");
}

// Bodies without a published matrix, which the installed LibRaw does not know either, are
// refused with that reason and no advice.
TEST(NikonKoerper, BodyWithoutColourDataIsRefusedWithThatReason) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner temp;
  set_sprache("en");
  for (const char* modell : {"NIKON Z50_2", "NIKON Z5_2"}) {
    const auto roh = temp / "roh.nef", datei = temp / "neu.nef";
    std::filesystem::remove(roh);
    std::filesystem::remove(datei);
    if (!test::nef_erzeugen(roh, {"--width", "64", "--height", "48", "--model", modell}))
      GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
    if (!test::nef_verlustfrei(roh, datei, 14, 1008))
      GTEST_SKIP() << "lossless re-encoder not available beside " QUORVEL_MAKE_NEF;
    try {
      nef_laden_linear(datei);
      ADD_FAILURE() << "accepted " << modell;
    } catch (const std::runtime_error& e) {
      const std::string erwartet = std::string("NEF not readable (no colour data for the camera Nikon ") +
                                   (modell + 6) + ": no colour matrix has been published for it yet).";
      EXPECT_EQ(e.what(), erwartet);
    }
  }
  set_sprache("de");
}

// Our own failure fragments follow the language like the rest of the message.
TEST(NefLaden, FailureFragmentsInBothLanguages) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner temp;
  test::Bytes b = test::datei_lesen(rohdatei("nikon-d1-synthetic-1024x680.nef"));
  test::tiff_eintrag_setzen(b, 1, 256, 512);  // the raw IFD's width halved
  test::datei_schreiben(temp / "schief.nef", b);
  const std::pair<const char*, const char*> faelle[] = {
      {"de", "NEF nicht lesbar (Rohdaten-Struktur passt zu keinem Nikon-Rohformat (1044480 Bytes Rohdaten für 512 x 680 bei 12 Bit))"},
      {"en", "NEF not readable (raw data structure matches no Nikon raw format (1044480 bytes of raw data for 512 x 680 at 12 bits))"}};
  for (const auto& [sprache, text] : faelle) {
    set_sprache(sprache);
    try {
      nef_laden_linear(temp / "schief.nef");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
    }
  }
  set_sprache("de");
}

TEST(NefLaden, KnownZ6BodyStillDevelops) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const LinearBild l = nef_laden_linear(rohdatei("nikon-z6-known-body-synthetic.nef"));
  EXPECT_EQ(l.breite, 1024);
  EXPECT_EQ(l.hoehe, 680);
}

TEST(NefOrientation, ReadsIfd0AndFallsBackToNormal) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  EXPECT_EQ(_nef_orientation(rohdatei("nikon-d1-synthetic-1024x680-orientation6-hidden.nef")), 6);
  EXPECT_EQ(_nef_orientation(rohdatei("nikon-d1-synthetic-1024x680-orientation8.nef")), 8);
  EXPECT_EQ(_nef_orientation(rohdatei("nikon-d1-12bit-uncompressed.nef")), 1);  // no tag
  EXPECT_EQ(_nef_orientation(rohdatei("nikon-d750-first-128-bytes.nef")), 1);
  EXPECT_EQ(_nef_orientation("/gibt/es/nicht.nef"), 1);
}

}  // namespace
}  // namespace quorvel
