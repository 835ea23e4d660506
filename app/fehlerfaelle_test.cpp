// Bad input and faults, end to end: the real program on a batch of a good file, the bad one and
// another good file. The bad one gets exactly one failure line with a clear reason and no
// output; the good ones are converted; nothing temporary is left; the status is 0.

#include "testhilfe/testhilfe.h"
#include "texte/utf8.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::vector<std::string>& UMGEBUNG = test::OHNE_ANZEIGE_EN;
const char* const GUT = "nikon-d1-synthetic-64x48.nef";
const char* const GROSS = "nikon-d1-synthetic-1024x680.nef";

std::uint32_t lesen_be(const Bytes& b, std::size_t p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(p + static_cast<std::size_t>(i));
  return v;
}

// Sets every ImageWidth and ImageLength of the (big-endian) NEF's IFD0 and sub-IFDs to wert.
void groesse_faelschen(Bytes& b, std::uint32_t wert) {
  std::function<void(std::size_t)> ifd = [&](std::size_t off) {
    const std::uint32_t n = lesen_be(b, off, 2);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t e = off + 2 + 12 * i;
      const std::uint32_t tag = lesen_be(b, e, 2), typ = lesen_be(b, e + 2, 2);
      if ((tag == 256 || tag == 257) && typ == 4)
        for (int k = 0; k < 4; ++k) b[e + 8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(wert >> (24 - 8 * k));
      if (tag == 330) ifd(lesen_be(b, e + 8, 4));
    }
  };
  ifd(lesen_be(b, 4, 4));
}

// A small valid RGB TIFF that is no camera raw file.
Bytes tiff() {
  Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8};
  auto u16 = [&](std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v >> 8)); b.push_back(static_cast<std::uint8_t>(v)); };
  auto eintrag = [&](std::uint32_t tag, std::uint32_t typ, std::uint32_t wert) {
    u16(tag); u16(typ); u16(0); u16(1);
    if (typ == 3) { u16(wert); u16(0); } else { u16(wert >> 16); u16(wert & 0xFFFF); }
  };
  u16(8);
  eintrag(256, 3, 8); eintrag(257, 3, 8); eintrag(259, 3, 1); eintrag(262, 3, 2);
  eintrag(273, 4, 8 + 2 + 8 * 12 + 4); eintrag(277, 3, 3); eintrag(278, 3, 8); eintrag(279, 4, 192);
  u16(0); u16(0);
  b.insert(b.end(), 192, 0x80);
  return b;
}

struct Fall {
  const char* name;
  std::function<std::string(const fs::path& quelle)> anlegen;  // returns the argument to pass
  const char* grund;       // part of the failure text; nullptr: the file converts
  bool nur_nach_doppelstrich = false;
};
void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

Bytes roh(const char* name) { return test::datei_lesen(test::rohdatei(name)); }

// Names are UTF-8 (on Windows a path's string() would use the ANSI code page).
std::string schreiben(const fs::path& quelle, const std::string& name, const Bytes& b) {
  test::datei_schreiben(quelle / utf8_pfad(name), b);
  return pfad_utf8(quelle / utf8_pfad(name));
}

// The 64 × 48 NEF with its raw strip (sub-IFD 0, uncompressed) overwritten by fuellen.
Bytes rohdaten_ersetzt(const std::function<std::uint8_t(std::size_t)>& fuellen) {
  Bytes b = roh(GUT);
  std::size_t anfang = 0, laenge = 0;
  std::function<void(std::size_t, int)> ifd = [&](std::size_t off, int tiefe) {
    const std::uint32_t n = lesen_be(b, off, 2);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t e = off + 2 + 12 * i;
      const std::uint32_t tag = lesen_be(b, e, 2);
      if (tiefe == 1 && tag == 273) anfang = lesen_be(b, e + 8, 4);
      if (tiefe == 1 && tag == 279) laenge = lesen_be(b, e + 8, 4);
      if (tag == 330) ifd(lesen_be(b, e + 8, 4), tiefe + 1);
    }
  };
  ifd(lesen_be(b, 4, 4), 0);
  for (std::size_t i = 0; i < laenge; ++i) b.at(anfang + i) = fuellen(i);
  return b;
}

// The good NEF with one tag of its raw sub-IFD (tiefe 1) or IFD0 (tiefe 0) changed.
Bytes geaendert(int tiefe, std::uint16_t tag, std::uint32_t wert, const char* name = GUT) {
  Bytes b = roh(name);
  test::tiff_eintrag_setzen(b, tiefe, tag, wert);
  return b;
}

// The real D1 NEF (67 strips of uncompressed data) with bytes of one entry of its raw IFD
// changed: aendern gets the file and the entry's position.
const char* const ECHT = "nikon-d1-12bit-uncompressed.nef";
Bytes eintrag_beschaedigt(std::uint16_t tag, const std::function<void(Bytes&, std::size_t)>& aendern) {
  Bytes b = roh(ECHT);
  aendern(b, test::tiff_eintrag_finden(b, 1, tag));
  return b;
}
void setzen_be(Bytes& b, std::size_t p, std::uint32_t wert, int n) {
  for (int i = 0; i < n; ++i) b.at(p + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(wert >> (8 * (n - 1 - i)));
}
constexpr std::uint16_t CFA_MUSTER = 33422, STREIFEN = 273, STREIFEN_BYTES = 279;

Bytes abgeschnitten(std::size_t laenge) {
  Bytes b = roh("nikon-d1-12bit-uncompressed.nef");
  b.resize(laenge);
  return b;
}

// A generated 360 × 240 NEF re-encoded as Z bodies record it: 14-bit lossless compressed, black
// level 1008 in the maker note (tag 0x3D), which the re-encoder writes after the stream, at the
// very end of the file. Empty where the tools are absent.
Bytes verlustfrei() {
  static const Bytes b = [] {
    test::TempOrdner t;
    if (!test::nef_erzeugen(t / "roh.nef", {"--width", "360", "--height", "240", "--model", "NIKON Z6_3"}) ||
        !test::nef_verlustfrei(t / "roh.nef", t / "vf.nef", 14, 1008))
      return Bytes{};
    return test::datei_lesen(t / "vf.nef");
  }();
  return b;
}

// That file changed by aendern and written as name; empty (the case skipped) without the tools.
std::string verlustfrei_schreiben(const fs::path& q, const std::string& name, const std::function<void(Bytes&)>& aendern) {
  Bytes b = verlustfrei();
  if (b.empty()) return {};
  aendern(b);
  return schreiben(q, name, b);
}

// The black level's four values in the lossless file set to wert.
void schwarz_setzen(Bytes& b, std::uint32_t wert) {
  const std::size_t werte = lesen_be(b, test::makernote_eintrag_finden(b, 0x3D) + 8, 4);
  for (std::size_t k = 0; k < 4; ++k) setzen_be(b, werte + 2 * k, wert, 2);
}

// The real D1 NEF with k bytes inserted just before its raw data: every offset and count still
// fits the file, but the data are read k bytes early.
Bytes vor_den_rohdaten_eingefuegt(std::size_t k) {
  Bytes b = roh(ECHT);
  const std::size_t anfang = lesen_be(b, lesen_be(b, test::tiff_eintrag_finden(b, 1, STREIFEN) + 8, 4), 4);
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(anfang), k, 0x5A);
  return b;
}

class Fehlerfaelle : public testing::TestWithParam<Fall> {};

TEST_P(Fehlerfaelle, OneClearLineNoOutputAndTheBatchGoesOn) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Fall& f = GetParam();
  test::TempOrdner quelle, ziel;
  fs::copy_file(test::rohdatei(GUT), quelle / "a-gut.nef");
  fs::copy_file(test::rohdatei(GUT), quelle / "z-gut.nef");
  const std::string schlecht = f.anlegen(quelle.pfad());
  if (schlecht.empty()) GTEST_SKIP() << "this kind of file does not exist on this platform";
  const std::string name = pfad_utf8(utf8_pfad(schlecht).filename());
  const std::string ausgabe = pfad_utf8(utf8_pfad(schlecht).stem()) + "_4k.jpg";
  // An earlier good output of the bad file must survive.
  const Bytes alt = {0xFF, 0xD8, 0xFF, 0xD9};
  const bool alt_anlegen = f.grund && ausgabe.size() < 250;
  if (alt_anlegen) test::datei_schreiben(ziel / ausgabe, alt);

  std::vector<std::string> a = {"--ziel", ziel.pfad().string(), (quelle / "a-gut.nef").string()};
  if (f.nur_nach_doppelstrich) a.push_back("--");
  a.push_back(schlecht);
  a.push_back((quelle / "z-gut.nef").string());
  const auto l = test::quorvel_starten(a, UMGEBUNG);

  EXPECT_EQ(l.status, 0) << l.fehler;
  EXPECT_EQ(l.fehler, "");
  auto zeilen_mit = [&](const std::string& anfang) {
    int n = 0;
    for (std::size_t p = 0; (p = l.aus.find("\n" + anfang, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  std::vector<std::string> erwartet = {"a-gut_4k.jpg", "z-gut_4k.jpg"};
  if (f.grund) {
    EXPECT_EQ(zeilen_mit(name + ": ERROR - "), 1) << l.aus;
    EXPECT_EQ(zeilen_mit("[quorvel] " + name + ": ERROR - "), 1) << l.aus;
    EXPECT_NE(l.aus.find(f.grund), std::string::npos) << l.aus;
    if (alt_anlegen) {
      erwartet.push_back(ausgabe);
      EXPECT_EQ(test::datei_lesen(ziel / ausgabe), alt);
    }
  } else {
    EXPECT_EQ(l.aus.find("ERROR"), std::string::npos) << l.aus;
    erwartet.push_back(ausgabe);
    EXPECT_GT(test::jpeg_dekodieren(test::datei_lesen(ziel / ausgabe)).breite, 0);
  }
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_EQ(test::dateien_in(ziel.pfad()), erwartet);  // and nothing temporary
}

INSTANTIATE_TEST_SUITE_P(
    Eingaben, Fehlerfaelle,
    testing::Values(
        Fall{"LeereDatei", [](const fs::path& q) { return schreiben(q, "leer.nef", {}); }, "Unsupported file format or not RAW file"},
        Fall{"Textdatei", [](const fs::path& q) { return schreiben(q, "text.nef", Bytes{'k', 'e', 'i', 'n', ' ', 'r', 'a', 'w', '\n'}); },
             "Unsupported file format or not RAW file"},
        Fall{"JpegAlsNef", [](const fs::path& q) { return schreiben(q, "jpeg.nef", roh("nikon-d70s-jpeg-renamed-nef.nef")); },
             "Unsupported file format or not RAW file"},
        Fall{"TiffOhneRohdaten", [](const fs::path& q) { return schreiben(q, "tiff.nef", tiff()); }, "NEF not readable (Unsupported file format or not RAW file)"},
        Fall{"AbgeschnittenImKopf", [](const fs::path& q) { return schreiben(q, "kopf.nef", abgeschnitten(6)); }, "file incomplete or damaged"},
        Fall{"AbgeschnittenInDenIfds", [](const fs::path& q) { return schreiben(q, "ifd.nef", abgeschnitten(700)); }, "file incomplete or damaged"},
        Fall{"AbgeschnittenInDenRohdaten", [](const fs::path& q) { return schreiben(q, "daten.nef", abgeschnitten(3'000'000)); }, "file incomplete or damaged"},
        Fall{"AbgeschnittenKurzVorEnde", [](const fs::path& q) { return schreiben(q, "ende.nef", abgeschnitten(4'050'000)); }, "file incomplete or damaged"},
        Fall{"AbsurdeGroesse", [](const fs::path& q) {
               Bytes b = roh(GUT);
               groesse_faelschen(b, 100000);
               return schreiben(q, "riesig.nef", b);
             }, "NEF not readable (Unsupported file format or not RAW file)"},
        // Uncompressed raw data carry no redundancy: zeroed data are a black frame and random
        // data a noisy one, so both develop; what matters is that nothing breaks.
        Fall{"RohdatenNull", [](const fs::path& q) { return schreiben(q, "null.nef", rohdaten_ersetzt([](std::size_t) { return std::uint8_t{0}; })); }, nullptr},
        Fall{"RohdatenZufall", [](const fs::path& q) {
               return schreiben(q, "zufall.nef", rohdaten_ersetzt([](std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }));
             }, nullptr},
        Fall{"OhnePixel", [](const fs::path& q) { return schreiben(q, "ohne.nef", roh("nikon-d70-stripped-no-pixels.nef")); }, "data corrupted"},
        // Containers whose raw data no Nikon decoder reads as described: LibRaw would return
        // noise, a sheared picture or rows it never filled.
        Fall{"KompressionLosslessJpeg", [](const fs::path& q) { return schreiben(q, "ljpeg.nef", geaendert(1, 259, 7)); },
             "raw data structure matches no Nikon raw format (lossless_jpeg_load_raw())"},
        Fall{"KompressionKodak", [](const fs::path& q) { return schreiben(q, "kodak.nef", geaendert(1, 259, 262)); },
             "matches no Nikon raw format (kodak_262_load_raw())"},
        Fall{"BreiteHalbiert", [](const fs::path& q) { return schreiben(q, "schmal.nef", geaendert(1, 256, 512, GROSS)); },
             "matches no Nikon raw format (1044480 bytes of raw data for 512 x 680 at 12 bits)"},
        Fall{"BreiteEtwasKleiner", [](const fs::path& q) { return schreiben(q, "schief.nef", geaendert(1, 256, 1000, GROSS)); },
             "matches no Nikon raw format (1044480 bytes of raw data for 1000 x 680 at 12 bits)"},
        Fall{"HoeheKleiner", [](const fs::path& q) { return schreiben(q, "niedrig.nef", geaendert(1, 257, 600, GROSS)); },
             "matches no Nikon raw format (1044480 bytes of raw data for 1024 x 600 at 12 bits)"},
        // The raw IFD of the real D1 damaged where LibRaw would take it anyway: a colour filter
        // pattern with a value that is no colour, or read from beyond the file, makes it
        // demosaic with memory it never wrote; damaged strips make it read the wrong bytes.
        Fall{"CfaWertOhneFarbe", [](const fs::path& q) {
               return schreiben(q, "cfa25.nef", eintrag_beschaedigt(CFA_MUSTER, [](Bytes& b, std::size_t e) { setzen_be(b, e + 8, 0x02010119, 4); }));
             }, "colour filter pattern 2 1 1 25 is not a 2x2 arrangement of red, two greens and blue"},
        Fall{"CfaZweimalRot", [](const fs::path& q) {
               return schreiben(q, "cfa0012.nef", eintrag_beschaedigt(CFA_MUSTER, [](Bytes& b, std::size_t e) { setzen_be(b, e + 8, 0x00000102, 4); }));
             }, "colour filter pattern 0 0 1 2 is not"},
        Fall{"CfaAnzahlBeschaedigt", [](const fs::path& q) {
               // 260 values: the four bytes become an offset far beyond the end of the file.
               return schreiben(q, "cfa260.nef", eintrag_beschaedigt(CFA_MUSTER, [](Bytes& b, std::size_t e) { setzen_be(b, e + 4, 260, 4); }));
             }, "matches no Nikon raw format (no colour filter pattern)"},
        Fall{"CfaFehlt", [](const fs::path& q) {
               return schreiben(q, "ohnecfa.nef", eintrag_beschaedigt(CFA_MUSTER, [](Bytes& b, std::size_t e) { setzen_be(b, e, 0xC0DE, 2); }));
             }, "matches no Nikon raw format (no colour filter pattern)"},
        Fall{"StreifenAnzahlEins", [](const fs::path& q) {
               // The offsets' pointer is taken for the one offset: the data would start inside
               // the IFD's own table.
               return schreiben(q, "streifen1.nef", eintrag_beschaedigt(STREIFEN, [](Bytes& b, std::size_t e) { setzen_be(b, e + 4, 1, 4); }));
             }, "matches no Nikon raw format (strip offsets or byte counts missing)"},
        Fall{"StreifenVerschoben", [](const fs::path& q) {
               return schreiben(q, "verschoben.nef", eintrag_beschaedigt(STREIFEN, [](Bytes& b, std::size_t e) {
                 const std::size_t liste = lesen_be(b, e + 8, 4) + 4 * 30;  // the 31st strip
                 setzen_be(b, liste, lesen_be(b, liste, 4) + 1000, 4);
               }));
             }, "matches no Nikon raw format (strip 31 of 67 does not lie in its place in the file)"},
        Fall{"StreifenLaengeNull", [](const fs::path& q) {
               return schreiben(q, "null-laenge.nef", eintrag_beschaedigt(STREIFEN_BYTES, [](Bytes& b, std::size_t e) {
                 setzen_be(b, lesen_be(b, e + 8, 4) + 4 * 66, 0, 4);  // the last strip
               }));
             }, "matches no Nikon raw format (strip 67 of 67 does not lie in its place in the file)"},
        Fall{"StreifenHinterDemEnde", [](const fs::path& q) {
               return schreiben(q, "hinten.nef", eintrag_beschaedigt(STREIFEN, [](Bytes& b, std::size_t e) {
                 const std::size_t liste = lesen_be(b, e + 8, 4);
                 for (std::size_t k = 0; k < 67; ++k) setzen_be(b, liste + 4 * k, lesen_be(b, liste + 4 * k, 4) + 60000, 4);
               }));
             }, "Input/output error: file incomplete or damaged"},
        Fall{"EchteBreiteEinPixelWeniger", [](const fs::path& q) {
               return schreiben(q, "2011.nef", eintrag_beschaedigt(256, [](Bytes& b, std::size_t e) { setzen_be(b, e + 8, 2011, 4); }));
             }, "matches no Nikon raw format (3995832 bytes of raw data for 2011 x 1324 at 12 bits)"},
        Fall{"KleineBreiteEinPixelWeniger", [](const fs::path& q) { return schreiben(q, "63.nef", geaendert(1, 256, 63)); },
             "matches no Nikon raw format (4608 bytes of raw data for 63 x 48 at 12 bits)"},
        Fall{"BitsZuHoch", [](const fs::path& q) { return schreiben(q, "bits.nef", geaendert(1, 258, 14)); },
             "file incomplete or damaged"},
        Fall{"BreiteZuGross", [](const fs::path& q) { return schreiben(q, "breit.nef", geaendert(1, 256, 66)); },
             "file incomplete or damaged"},
        // Fields LibRaw takes as they are: a black level at the white level, with values it
        // reads from past the end or from byte 0, or that lies above most of the data, gives
        // a black or cast picture; other raw IFD fields a garbled one.
        Fall{"SchwarzwertGleichWeisswert", [](const fs::path& q) {
               return verlustfrei_schreiben(q, "schwarz-weiss.nef", [](Bytes& b) { schwarz_setzen(b, 16383); });
             }, "NEF not readable (black level 16383 not plausible: not below the white level 16383)"},
        Fall{"SchwarzwertUeberDenDaten", [](const fs::path& q) {
               return verlustfrei_schreiben(q, "schwarz-2000.nef", [](Bytes& b) { schwarz_setzen(b, 2000); });
             }, "NEF not readable (black level 2000 not plausible: "},
        Fall{"SchwarzwertDreiWerte", [](const fs::path& q) {
               return verlustfrei_schreiben(q, "schwarz-3.nef", [](Bytes& b) { setzen_be(b, test::makernote_eintrag_finden(b, 0x3D) + 4, 3, 4); });
             }, "NEF not readable (black level not plausible: 3 of 4 values readable in the file)"},
        Fall{"SchwarzwertHinterDemEnde", [](const fs::path& q) {
               return verlustfrei_schreiben(q, "schwarz-hinten.nef", [](Bytes& b) {
                 setzen_be(b, test::makernote_eintrag_finden(b, 0x3D) + 8, static_cast<std::uint32_t>(b.size() + 100), 4);
               });
             }, "NEF not readable (black level not plausible: 0 of 4 values readable in the file)"},
        Fall{"SchwarzwertBeiByteNull", [](const fs::path& q) {
               return verlustfrei_schreiben(q, "schwarz-null.nef", [](Bytes& b) { setzen_be(b, test::makernote_eintrag_finden(b, 0x3D) + 8, 0, 4); });
             }, "NEF not readable (black level not plausible: "},
        Fall{"VerlustfreiHoeheHalbiert", [](const fs::path& q) {
               return verlustfrei_schreiben(q, "halb.nef", [](Bytes& b) { test::tiff_eintrag_setzen(b, 1, 257, 120); });
             }, "NEF not readable (raw data and image size do not match)"},
        Fall{"VerlustfreiStromLaengerAlsStreifen", [](const fs::path& q) {
               return verlustfrei_schreiben(q, "lang.nef", [](Bytes& b) {
                 const std::size_t e = test::tiff_eintrag_finden(b, 1, STREIFEN_BYTES);
                 setzen_be(b, e + 8, lesen_be(b, e + 8, 4) / 2, 4);
               });
             }, "NEF not readable (raw data and image size do not match)"},
        Fall{"KompressionNikonUeberUnkomprimiert", [](const fs::path& q) {
               return schreiben(q, "34713.nef", eintrag_beschaedigt(259, [](Bytes& b, std::size_t e) { setzen_be(b, e + 8, 34713, 2); }));
             }, "NEF not readable (raw data are noise, not a picture: shifted or wrongly packed)"},
        Fall{"PhotometrischRgb", [](const fs::path& q) {
               return schreiben(q, "rgb.nef", eintrag_beschaedigt(262, [](Bytes& b, std::size_t e) { setzen_be(b, e + 8, 2, 2); }));
             }, "(PhotometricInterpretation 2 instead of the colour filter array's 32803)"},
        Fall{"PhotometrischLinearRaw", [](const fs::path& q) {
               return schreiben(q, "linear.nef", eintrag_beschaedigt(262, [](Bytes& b, std::size_t e) { setzen_be(b, e + 8, 34892, 2); }));
             }, "(PhotometricInterpretation 34892 instead of the colour filter array's 32803)"},
        Fall{"IfdEintragszahlZuGross", [](const fs::path& q) {
               Bytes b = roh(ECHT);
               const std::size_t ifd = lesen_be(b, test::tiff_eintrag_finden(b, 0, 330) + 8, 4);  // its count
               setzen_be(b, ifd, lesen_be(b, ifd, 2) + 40, 2);
               return schreiben(q, "eintraege.nef", b);
             }, "(the raw IFD's entry count 57 does not fit its entries)"},
        Fall{"EinByteVorDenRohdaten", [](const fs::path& q) { return schreiben(q, "plus1.nef", vor_den_rohdaten_eingefuegt(1)); },
             "NEF not readable (raw data are noise, not a picture: shifted or wrongly packed)"},
        Fall{"ZweiBytesVorDenRohdaten", [](const fs::path& q) { return schreiben(q, "plus2.nef", vor_den_rohdaten_eingefuegt(2)); },
             "NEF not readable (raw data are noise, not a picture: shifted or wrongly packed)"},
        Fall{"Fifo", [](const fs::path& q) {
#if defined(_WIN32)
               (void)q;
               return std::string();  // Windows has no FIFOs in the file system
#else
               if (mkfifo((q / "fifo.nef").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
               return (q / "fifo.nef").string();
#endif
             }, "not a regular file (FIFO, device or socket)"},
        Fall{"Geraet", [](const fs::path& q) {
#if defined(_WIN32)
               (void)q;
               return std::string();  // no device files in a Windows folder
#else
               fs::create_symlink("/dev/zero", q / "geraet.nef");
               return (q / "geraet.nef").string();
#endif
             }, "not a regular file (FIFO, device or socket)"},
        Fall{"GibtEsNicht", [](const fs::path& q) { return (q / "fehlt.nef").string(); }, "No such file or directory"},
        Fall{"OrdnerAlsNef", [](const fs::path& q) { fs::create_directory(q / "ordner.nef"); return (q / "ordner.nef").string(); }, "Is a directory"},
        Fall{"Leerzeichen", [](const fs::path& q) { return schreiben(q, "mit leer zeichen.nef", roh(GUT)); }, nullptr},
        Fall{"Umlaute", [](const fs::path& q) { return schreiben(q, "Grüße aus Köln – äöüß.NEF", roh(GUT)); }, nullptr},
        Fall{"CjkUndEmoji", [](const fs::path& q) { return schreiben(q, "東京 🌄 Straße.nef", roh(GUT)); }, nullptr},
        Fall{"Bindestrich", [](const fs::path& q) { return schreiben(q, "-x.nef", roh(GUT)); }, nullptr, true},
        Fall{"LangerName", [](const fs::path& q) { return schreiben(q, std::string(240, 'l') + ".nef", roh(GUT)); }, nullptr},
        Fall{"ZuLangFuerDieAusgabe", [](const fs::path& q) { return schreiben(q, std::string(250, 'l') + ".nef", roh(GUT)); }, "File name too long"}),
    [](const auto& p) { return std::string(p.param.name); });

// A lossless file cut anywhere in what follows its stream (the linearization table, then the
// black level) is refused, in one batch of all those lengths: LibRaw would read the missing
// values as 0xFFFF and develop a black or cast picture.
TEST(VerlustfreiAbgeschnitten, EveryLengthBehindTheStreamIsRefused) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Bytes ganz = verlustfrei();
  if (ganz.empty()) GTEST_SKIP() << "NEF generator or lossless re-encoder not available";
  test::TempOrdner quelle, ziel;
  // The stream's end: its strip's offset and byte count.
  const std::size_t ende = lesen_be(ganz, test::tiff_eintrag_finden(ganz, 1, STREIFEN) + 8, 4) +
                           lesen_be(ganz, test::tiff_eintrag_finden(ganz, 1, STREIFEN_BYTES) + 8, 4);
  ASSERT_EQ(ganz.size() - ende, 24u) << "the re-encoder writes 16 bytes of table and 8 of black level";
  std::vector<std::string> a = {"--ziel", ziel.pfad().string(), schreiben(quelle.pfad(), "ganz.nef", ganz)};
  for (std::size_t laenge = ende; laenge < ganz.size(); ++laenge)
    a.push_back(schreiben(quelle.pfad(), "cut-" + std::to_string(laenge) + ".nef",
                          Bytes(ganz.begin(), ganz.begin() + static_cast<std::ptrdiff_t>(laenge))));
  const auto l = test::quorvel_starten(a, UMGEBUNG);
  EXPECT_EQ(l.status, 0) << l.fehler;
  for (std::size_t laenge = ende; laenge < ganz.size(); ++laenge)
    EXPECT_NE(l.aus.find("\ncut-" + std::to_string(laenge) + ".nef: ERROR - NEF not readable ("), std::string::npos)
        << laenge << "\n" << l.aus;
  EXPECT_NE(l.aus.find("1 converted, 24 failed"), std::string::npos) << l.aus;
  EXPECT_EQ(test::dateien_in(ziel.pfad()), std::vector<std::string>{"ganz_4k.jpg"});
}

// Faults of the target folder, each with one good file.
class Zielfehler : public testing::Test {
 protected:
  void SetUp() override { QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN(); }
  test::Lauf konvertieren(const fs::path& ziel, bool als_nobody = false) {
    return test::quorvel_starten({"--ziel", ziel.string(), test::rohdatei(GUT).string()}, UMGEBUNG, als_nobody);
  }
  void fehler_erwarten(const test::Lauf& l, const char* grund) {
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(l.aus.find("\nnikon-d1-synthetic-64x48.nef: ERROR - "), std::string::npos) << l.aus;
    EXPECT_NE(l.aus.find(grund), std::string::npos) << l.aus;
  }
  test::TempOrdner ort;
};

TEST_F(Zielfehler, ParentIsAFile) {
  test::datei_schreiben(ort / "datei", {1});
  fehler_erwarten(konvertieren(ort / "datei" / "bilder"), "Not a directory");
}

TEST_F(Zielfehler, OutputNameTakenByAFolder) {
  fs::create_directories(ort / "nikon-d1-synthetic-64x48_4k.jpg");
  fehler_erwarten(konvertieren(ort.pfad()), "Is a directory");
  EXPECT_EQ(test::dateien_in(ort.pfad()), std::vector<std::string>{"nikon-d1-synthetic-64x48_4k.jpg"});
}

TEST_F(Zielfehler, NoPermissionToWriteOrRead) {
  if (!test::ist_root()) GTEST_SKIP() << "needs root to run the program as another user";
  if (test::quorvel_starten({"--help"}, UMGEBUNG, true).status != 0)
    GTEST_SKIP() << "the unprivileged user cannot run " QUORVEL_BINARY " from where it is";
  fs::permissions(ort.pfad(), fs::perms::all);  // the unprivileged user may enter
  fs::copy_file(test::rohdatei(GUT), ort / "offen.nef");
  fs::permissions(ort / "offen.nef", fs::perms::all);
  fs::create_directories(ort / "gesperrt");
  fs::permissions(ort / "gesperrt", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                        fs::perms::group_exec | fs::perms::others_exec);
  const auto gesperrt = test::quorvel_starten({"--ziel", (ort / "gesperrt").string(), (ort / "offen.nef").string()},
                                              UMGEBUNG, true);
  EXPECT_EQ(gesperrt.status, 0);
  EXPECT_NE(gesperrt.aus.find("\noffen.nef: ERROR - "), std::string::npos) << gesperrt.aus;
  EXPECT_NE(gesperrt.aus.find("Permission denied"), std::string::npos) << gesperrt.aus;
  EXPECT_TRUE(test::dateien_in(ort / "gesperrt").empty());

  // A raw file the user may not read.
  fs::create_directories(ort / "offen");
  fs::permissions(ort / "offen", fs::perms::all);
  fs::copy_file(test::rohdatei(GUT), ort / "geheim.nef");
  fs::permissions(ort / "geheim.nef", fs::perms::owner_read | fs::perms::owner_write);
  const auto l = test::quorvel_starten({"--ziel", (ort / "offen").string(), (ort / "geheim.nef").string()}, UMGEBUNG, true);
  EXPECT_EQ(l.status, 0);
  EXPECT_NE(l.aus.find("\ngeheim.nef: ERROR - NEF not readable (Permission denied)"), std::string::npos) << l.aus;
  EXPECT_TRUE(test::dateien_in(ort / "offen").empty());

  // A folder the user may not read: its own line with the system's reason, and a failure.
  fs::create_directories(ort / "karte");
  fs::copy_file(test::rohdatei(GUT), ort / "karte" / "DSC_0001.NEF");
  fs::permissions(ort / "karte", fs::perms::owner_all);
  const auto k = test::quorvel_starten({"--ziel", (ort / "offen").string(), "--fehlerstatus", (ort / "karte").string()},
                                       UMGEBUNG, true);
  EXPECT_EQ(k.status, 1);
  EXPECT_NE(k.aus.find("karte: ERROR - folder cannot be read (Permission denied)"), std::string::npos) << k.aus;
  EXPECT_NE(k.aus.find("\n0 converted, 1 failed → "), std::string::npos) << k.aus;
}

TEST_F(Zielfehler, FullDiskLeavesTheOldOutputAndNoTemporaryFile) {
  const fs::path voll = ort / "voll";
  fs::create_directories(voll);
  const std::string einhaengen = "mount -t tmpfs -o size=64k tmpfs '" + voll.string() + "' 2>/dev/null";
  if (std::system(einhaengen.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here";
  struct Aushaengen {
    fs::path p;
    ~Aushaengen() { std::system(("umount '" + p.string() + "'").c_str()); }
  } aushaengen{voll};
  const Bytes alt(20000, 0x55);
  test::datei_schreiben(voll / "nikon-d1-synthetic-64x48_4k.jpg", alt);
  test::datei_schreiben(voll / "fueller", Bytes(40000, 0));
  // The 64 × 48 JPEG with its profile and EXIF is larger than what is left.
  const auto l = konvertieren(voll);
  fehler_erwarten(l, "No space left on device");
  EXPECT_EQ(test::datei_lesen(voll / "nikon-d1-synthetic-64x48_4k.jpg"), alt);
  EXPECT_EQ(test::dateien_in(voll), (std::vector<std::string>{"fueller", "nikon-d1-synthetic-64x48_4k.jpg"}));
}

// A damaged colour filter pattern used to make LibRaw demosaic with memory it never wrote, so
// that the picture changed from run to run. Under a memory checker, a batch of damaged small
// NEFs and a good one reads no byte nobody wrote: the damaged containers are refused before
// LibRaw looks at them, and damaged data that still decode are decoded from the file alone.
TEST(Speicherpruefer, DamagedFilesReadNoMemoryNobodyWrote) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "memcheck runs the Linux build without sanitizers";
#endif
  const char* const VALGRIND = "/usr/bin/valgrind";
  if (!fs::exists(VALGRIND)) GTEST_SKIP() << "valgrind not installed at " << VALGRIND;
  test::TempOrdner quelle, ziel;
  auto cfa = [](std::uint32_t muster) {
    Bytes b = roh(GUT);
    setzen_be(b, test::tiff_eintrag_finden(b, 1, CFA_MUSTER) + 8, muster, 4);
    return b;
  };
  Bytes cfa_anzahl = roh(GUT);
  setzen_be(cfa_anzahl, test::tiff_eintrag_finden(cfa_anzahl, 1, CFA_MUSTER) + 4, 260, 4);
  std::vector<std::string> argumente = {"--tool=memcheck", "--error-exitcode=99", "--quiet",
                                        QUORVEL_BINARY, "--en", "--ziel", ziel.pfad().string(),
                                        schreiben(quelle.pfad(), "gut.nef", roh(GUT)),
                                        schreiben(quelle.pfad(), "cfa25.nef", cfa(0x02010119)),
                                        schreiben(quelle.pfad(), "cfa0012.nef", cfa(0x00000102)),
                                        schreiben(quelle.pfad(), "cfa-anzahl.nef", cfa_anzahl),
                                        schreiben(quelle.pfad(), "zufall.nef", rohdaten_ersetzt([](std::size_t i) {
                                          return static_cast<std::uint8_t>((i * 2654435761u) >> 13);
                                        }))};
  // The heap setting is given, so that the program does not restart itself out of the checker.
  std::vector<std::string> umgebung = UMGEBUNG;
  umgebung.push_back("GLIBC_TUNABLES=glibc.malloc.hugetlb=0");
  const auto l = test::programm_starten(VALGRIND, argumente, umgebung);
  EXPECT_EQ(l.status, 0) << l.fehler;
  EXPECT_NE(l.aus.find("\n2 converted, 3 failed"), std::string::npos) << l.aus;
  EXPECT_EQ(test::dateien_in(ziel.pfad()), (std::vector<std::string>{"gut_4k.jpg", "zufall_4k.jpg"}));
}

// Damaged metadata that LibRaw still decodes never costs the picture: it converts, with EXIF
// or with the notice that the EXIF was skipped.
TEST(ExifFehler, DamagedMetadataStillConverts) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Bytes gut = roh(GUT);
  const std::uint32_t n = lesen_be(gut, 8, 2);
  auto eintrag = [&](std::uint32_t tag) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (lesen_be(gut, 8 + 2 + 12 * i, 2) == tag) return std::size_t{8 + 2 + 12 * i};
    throw std::runtime_error("tag missing");
  };
  const std::size_t exif_ifd = lesen_be(gut, eintrag(0x8769) + 8, 4);
  std::vector<std::pair<const char*, Bytes>> faelle;
  Bytes b = gut; setzen_be(b, eintrag(0x131) + 2, 99, 2); faelle.emplace_back("unknown type", b);
  b = gut; setzen_be(b, eintrag(0x132) + 4, 0x7FFFFFFF, 4); faelle.emplace_back("huge count", b);
  b = gut; setzen_be(b, eintrag(0x8769) + 8, 8, 4); faelle.emplace_back("Exif IFD is IFD0", b);
  b = gut; setzen_be(b, 8 + 2 + 12 * n, 0x7FFFFFF0, 4); faelle.emplace_back("next IFD beyond the end", b);
  b = gut; setzen_be(b, exif_ifd + 2 + 2, 0, 2); faelle.emplace_back("Exif entry of type 0", b);
  for (const auto& [name, daten] : faelle) {
    test::TempOrdner quelle, ziel;
    test::datei_schreiben(quelle / "exif.nef", daten);
    const auto l = test::quorvel_starten({"--ziel", ziel.pfad().string(), (quelle / "exif.nef").string()}, UMGEBUNG);
    EXPECT_EQ(l.status, 0) << name;
    EXPECT_EQ(l.aus.find("ERROR"), std::string::npos) << name << "\n" << l.aus;
    EXPECT_EQ(test::jpeg_dekodieren(test::datei_lesen(ziel / "exif_4k.jpg")).breite, 64) << name;
  }
}

}  // namespace
}  // namespace quorvel
