#include "develop/dekodieren/nikon_strom.h"
#include "develop/dekodieren/raw_laden.h"
#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quorvel {
namespace {

using test::Bytes;

void anhaengen16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
std::uint32_t lesen32(const Bytes& b, std::size_t p) {
  return std::uint32_t{b.at(p)} << 24 | std::uint32_t{b.at(p + 1)} << 16 | std::uint32_t{b.at(p + 2)} << 8 | b.at(p + 3);
}
void setzen32(Bytes& b, std::size_t p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(p + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Bits most significant first, as Nikon's streams are read.
class Bitschreiber {
 public:
  void schreiben(std::uint32_t wert, int n) {
    for (int i = n; i-- > 0;) {
      if (n_ % 8 == 0) b_.push_back(0);
      b_.back() = static_cast<std::uint8_t>(b_.back() | ((wert >> i) & 1) << (7 - n_ % 8));
      ++n_;
    }
  }
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
  std::size_t n_ = 0;
};

// What one of Nikon's code tables can say: each symbol's code (shortest first, as the format
// assigns them), and every difference a symbol with its bits stands for. A lossless table says
// every difference; the lossy table after the split says large ones only to a multiple of
// their shift.
struct Sagbar {
  int differenz;
  std::size_t symbol;
  std::uint32_t bits;
};
struct Kodierung {
  std::vector<std::uint32_t> code;
  std::vector<int> laenge, symbol;
  std::vector<Sagbar> sagbar;  // by difference
};

Kodierung kodierung(const std::uint8_t* baum) {
  Kodierung k;
  std::uint32_t code = 0;
  std::size_t s = 16;
  for (int l = 1; l <= 16; ++l) {
    for (int j = 0; j < baum[l - 1]; ++j, ++s) {
      k.code.push_back(code++);
      k.laenge.push_back(l);
      k.symbol.push_back(baum[s]);
    }
    code <<= 1;
  }
  for (std::size_t i = 0; i < k.symbol.size(); ++i) {
    const int len = k.symbol[i] & 15, shl = k.symbol[i] >> 4;
    for (std::uint32_t b = 0; b < (1u << (len - shl)); ++b) {
      int d = static_cast<int>(((b << 1) + 1) << shl >> 1);
      if (len > 0 && (d & (1 << (len - 1))) == 0) d -= (1 << len) - !shl;
      k.sagbar.push_back({d, i, b});
    }
  }
  std::stable_sort(k.sagbar.begin(), k.sagbar.end(), [](const Sagbar& a, const Sagbar& b) { return a.differenz < b.differenz; });
  return k;
}

// A stream for the values soll (breite per row): each sample's difference to the value two
// columns left (the first two columns: two rows up, from start), the nearest one the table
// can say. gesagt gets the values the stream then holds.
Bytes kodieren(const std::vector<int>& soll, int breite, int baum, int teilung, int start, std::vector<int>& gesagt) {
  Kodierung k = kodierung(NIKON_BAEUME[baum]);
  Bitschreiber w;
  int vp[2][2] = {{start, start}, {start, start}}, hp[2] = {0, 0};
  const int hoehe = static_cast<int>(soll.size()) / breite;
  for (int row = 0; row < hoehe; ++row) {
    if (teilung && row == teilung) k = kodierung(NIKON_BAEUME[baum + 1]);
    for (int col = 0; col < breite; ++col) {
      const int vorher = col < 2 ? vp[row & 1][col] : hp[col & 1];
      const int d = soll[static_cast<std::size_t>(row * breite + col)] - vorher;
      auto it = std::lower_bound(k.sagbar.begin(), k.sagbar.end(), d,
                                 [](const Sagbar& s, int v) { return s.differenz < v; });
      if (it == k.sagbar.end() || (it != k.sagbar.begin() && d - std::prev(it)->differenz < it->differenz - d)) --it;
      w.schreiben(k.code[it->symbol], k.laenge[it->symbol]);
      w.schreiben(it->bits, (k.symbol[it->symbol] & 15) - (k.symbol[it->symbol] >> 4));
      const int wert = vorher + it->differenz;
      if (col < 2) vp[row & 1][col] = wert;
      hp[col & 1] = wert;
      gesagt.push_back(wert);
    }
  }
  Bytes b = w.bytes();
  b.insert(b.end(), 8, 0);  // as the cameras end a stream
  return b;
}

enum class Art { verlustfrei, verlustbehaftet, viertel, alter_kopf };
enum class Schaden { keiner, daten_dahinter, ueber_dem_bereich, ohne_polster, ein_byte_zu_kurz, abgeschnitten, gekippt, gekippt_abgeschnitten, rauschen, nullen };

// The stream's header (maker note entry 0x96), as the cameras write it for each kind.
Bytes kopf(Art art, int bits, int start, int teilung) {
  Bytes k;
  const bool alt = art == Art::alter_kopf;
  k.push_back(art == Art::verlustfrei ? 0x46 : alt ? 0x49 : 0x44);
  k.push_back(art == Art::verlustfrei ? 0x30 : alt ? 0x58 : art == Art::viertel ? 0x40 : 0x20);
  if (alt) k.resize(k.size() + 2110, 0x11);
  for (int i = 0; i < 4; ++i) anhaengen16(k, static_cast<unsigned>(start));
  if (art == Art::verlustfrei) return k;
  // The curve the samples are taken through: its points, which LibRaw spreads over the range
  // (or, in the old header, its entries one by one).
  const int hoechst = 1 << bits;
  const int punkte = alt ? hoechst : 257;
  anhaengen16(k, static_cast<unsigned>(punkte));
  for (int i = 0; i < punkte; ++i) {
    const double x = static_cast<double>(i) / (punkte - 1);
    anhaengen16(k, static_cast<unsigned>(x * (0.6 + 0.4 * x) * (hoechst - 1)));
  }
  if (!alt) {
    k.resize(std::max<std::size_t>(k.size(), 564), 0);
    k[562] = static_cast<std::uint8_t>(teilung >> 8);
    k[563] = static_cast<std::uint8_t>(teilung);
  }
  return k;
}

struct Strommuster {
  const char* name;
  int breite, hoehe, bits;
  Art art;
  int teilung;  // the lossy kind's split row
  Schaden schaden;
};
void PrintTo(const Strommuster& m, std::ostream* os) { *os << m.name; }

// The generator's container of a size, re-encoded lossless (its raw IFD and maker note
// entries for compressed data), made once per size and depth.
Bytes behaelter(int breite, int hoehe, int bits) {
  static std::map<std::tuple<int, int, int>, Bytes> gemacht;
  const auto schluessel = std::make_tuple(breite, hoehe, bits);
  if (auto it = gemacht.find(schluessel); it != gemacht.end()) return it->second;
  test::TempOrdner t;
  const int gerade = breite + (breite & 1);
  if (!test::nef_erzeugen(t / "roh.nef", {"--width", std::to_string(gerade), "--height", std::to_string(hoehe),
                                           "--model", "NIKON Z6_3", "--scene", "flat"}) ||
      !test::nef_verlustfrei(t / "roh.nef", t / "vf.nef", bits, 0))
    return {};
  Bytes b = test::datei_lesen(t / "vf.nef");
  if (gerade != breite) test::tiff_eintrag_setzen(b, 1, 256, static_cast<std::uint32_t>(breite));
  return gemacht[schluessel] = b;
}

// Writes the file of m and compares what our decoder and LibRaw's make of it; spitze (10, 12,
// … 24) places the value above the range, or sets how long the stream is.
void vergleichen(const Strommuster& m, const Bytes& vorlage, int spitze) {
  const bool lossy = m.art != Art::verlustfrei;
  const int baum = (m.art == Art::verlustfrei ? 2 : 0) + (m.bits == 14 ? 3 : 0);
  const int hoechst = (1 << m.bits) / (m.art == Art::viertel ? 4 : 1);
  const int start = hoechst / 2;
  std::mt19937 zufall(static_cast<unsigned>(m.breite * 131 + m.hoehe * 7 + m.bits + static_cast<int>(m.art)));
  std::uniform_int_distribution<int> rauschen(-hoechst / 40, hoechst / 40);
  std::vector<int> soll;
  for (int y = 0; y < m.hoehe; ++y)
    for (int x = 0; x < m.breite; ++x)
      soll.push_back(std::clamp(hoechst / 8 + (hoechst * 3 / 4) * (x + 2 * y) / (m.breite + 2 * m.hoehe) + rauschen(zufall),
                                64, hoechst - 64));
  // The first value above the range, one step from the one two columns left: a short code
  // and one bit, fewer than the table's width.
  if (m.schaden == Schaden::ueber_dem_bereich) {
    soll.at(static_cast<std::size_t>(3 * m.breite + spitze - 2)) = hoechst - 1;
    soll.at(static_cast<std::size_t>(3 * m.breite + spitze)) = hoechst;
  }
  // The stream a few bits longer or shorter, and its last samples as the ones two columns
  // left: short codes without bits, fewer than the table's width.
  if (m.schaden == Schaden::daten_dahinter) {
    soll[0] = start + (1 << (spitze / 2 - 5)) - 1;
    for (std::size_t i = soll.size() - 4; i < soll.size(); ++i) soll[i] = soll[i - 2];
  }
  std::vector<int> gesagt;
  Bytes strom = kodieren(soll, m.breite, baum, m.art == Art::alter_kopf ? 0 : m.teilung, start, gesagt);
  const std::size_t netto = strom.size() - 8;

  // The header before the stream, so that a cut file keeps it.
  const std::uint32_t anfang = lesen32(vorlage, test::tiff_eintrag_finden(vorlage, 1, 273) + 8);
  Bytes b(vorlage.begin(), vorlage.begin() + anfang);
  const Bytes k = kopf(m.art, m.bits, start, m.teilung);
  for (const std::uint16_t tag : {std::uint16_t{0x96}, std::uint16_t{0x8c}}) {
    const std::size_t e = test::makernote_eintrag_finden(b, tag);
    setzen32(b, e + 4, static_cast<std::uint32_t>(k.size()));
    setzen32(b, e + 8, anfang);
  }
  b.insert(b.end(), k.begin(), k.end());
  const std::size_t daten = b.size();
  if (m.schaden == Schaden::rauschen)
    for (auto& x : strom) x = static_cast<std::uint8_t>(zufall());
  if (m.schaden == Schaden::nullen) std::fill(strom.begin(), strom.end(), std::uint8_t{0});
  if (m.schaden == Schaden::gekippt || m.schaden == Schaden::gekippt_abgeschnitten)
    for (std::size_t i = 0; i < 24; ++i) strom.at(netto / 3 + i * 5) ^= 0xA5;
  b.insert(b.end(), strom.begin(), strom.end());
  test::tiff_eintrag_setzen(b, 1, 273, static_cast<std::uint32_t>(daten));
  test::tiff_eintrag_setzen(b, 1, 279, static_cast<std::uint32_t>(strom.size()));
  // Other data after the stream, as some files keep there: the last rows are read as quickly
  // as the others.
  if (m.schaden == Schaden::daten_dahinter) b.insert(b.end(), 8 * static_cast<std::size_t>(m.breite) + 100, 0x77);
  // Without the padding the last code's lookup reads past the end, as a whole table's width.
  if (m.schaden == Schaden::ohne_polster) b.resize(daten + netto);
  if (m.schaden == Schaden::ein_byte_zu_kurz) b.resize(daten + netto - 1);
  if (m.schaden == Schaden::abgeschnitten || m.schaden == Schaden::gekippt_abgeschnitten)
    b.resize(daten + netto * 2 / 3);

  test::TempOrdner t;
  test::datei_schreiben(t / "strom.nef", b);
  const Ausgepackt libraw = _rohdaten_auspacken(t / "strom.nef", false);
  const Ausgepackt eigen = _rohdaten_auspacken(t / "strom.nef", true);
  EXPECT_FALSE(libraw.eigener_dekoder);
  EXPECT_TRUE(eigen.eigener_dekoder);
  EXPECT_EQ(eigen.rueckgabe, libraw.rueckgabe);
  EXPECT_EQ(eigen.datenfehler, libraw.datenfehler);
  EXPECT_EQ(eigen.lese_position, libraw.lese_position);
  ASSERT_EQ(eigen.samples.size(), libraw.samples.size());
  std::size_t anders = 0, erstes = 0;
  for (std::size_t i = eigen.samples.size(); i-- > 0;)
    if (eigen.samples[i] != libraw.samples[i]) ++anders, erstes = i;
  EXPECT_EQ(anders, 0u) << "of " << eigen.samples.size() << "; the first at " << erstes;

  // Bits flipped may well go unnoticed by either; every other damage is reported.
  const bool heil = m.schaden == Schaden::keiner || m.schaden == Schaden::ohne_polster ||
                    m.schaden == Schaden::daten_dahinter;
  if (m.schaden != Schaden::gekippt) {
    EXPECT_EQ(heil, eigen.rueckgabe == 0 && eigen.datenfehler.empty()) << eigen.rueckgabe << " " << eigen.datenfehler;
  }
  // A lossless stream gives back exactly what was recorded; a lossy one what its table could
  // say, through the curve.
  if (heil && !lossy) {
    ASSERT_EQ(eigen.samples.size(), gesagt.size());
    for (std::size_t i = 0; i < gesagt.size(); ++i) ASSERT_EQ(eigen.samples[i], gesagt[i]) << i;
  }
}

class NikonStrom : public testing::TestWithParam<Strommuster> {};

// Our decoder against LibRaw's own on the same file: the same samples to the bit, the same
// return code, the same data-error report (at the same position) and the same read position
// afterwards, for every table, both depths, odd and even widths, and streams cut, damaged or
// made of noise. A value above the range is tried at eight columns, and a stream followed by
// other data at eight lengths, so that the positions reported fall at every place within a
// byte.
TEST_P(NikonStrom, DecodesAsLibRawDoes) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Strommuster& m = GetParam();
  const Bytes vorlage = behaelter(m.breite, m.hoehe, m.bits);
  if (vorlage.empty()) GTEST_SKIP() << "NEF generator or lossless re-encoder not available beside " QUORVEL_MAKE_NEF;
  const bool acht = m.schaden == Schaden::ueber_dem_bereich || m.schaden == Schaden::daten_dahinter;
  for (int k = 0; k < (acht ? 8 : 1); ++k) {
    SCOPED_TRACE("variant " + std::to_string(k));
    vergleichen(m, vorlage, 10 + 2 * k);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tabellen, NikonStrom,
    testing::Values(
        Strommuster{"Verlustfrei14", 602, 402, 14, Art::verlustfrei, 0, Schaden::keiner},
        Strommuster{"Verlustfrei12", 256, 64, 12, Art::verlustfrei, 0, Schaden::keiner},
        Strommuster{"Verlustfrei14Ungerade", 23, 22, 14, Art::verlustfrei, 0, Schaden::keiner},
        Strommuster{"Verlustfrei12Ungerade", 45, 30, 12, Art::verlustfrei, 0, Schaden::keiner},
        Strommuster{"Verlustbehaftet12", 200, 60, 12, Art::verlustbehaftet, 0, Schaden::keiner},
        Strommuster{"Verlustbehaftet14", 200, 60, 14, Art::verlustbehaftet, 0, Schaden::keiner},
        Strommuster{"Verlustbehaftet12Geteilt", 200, 60, 12, Art::verlustbehaftet, 25, Schaden::keiner},
        Strommuster{"Verlustbehaftet14Geteilt", 201, 60, 14, Art::verlustbehaftet, 31, Schaden::keiner},
        Strommuster{"Viertel12Geteilt", 128, 40, 12, Art::viertel, 10, Schaden::keiner},
        Strommuster{"AlterKopf12", 64, 30, 12, Art::alter_kopf, 0, Schaden::keiner},
        Strommuster{"AlterKopf14", 64, 30, 14, Art::alter_kopf, 0, Schaden::keiner},
        Strommuster{"OhnePolster14", 300, 40, 14, Art::verlustfrei, 0, Schaden::ohne_polster},
        Strommuster{"OhnePolster12Geteilt", 300, 40, 12, Art::verlustbehaftet, 20, Schaden::ohne_polster},
        Strommuster{"DatenDahinter14", 300, 40, 14, Art::verlustfrei, 0, Schaden::daten_dahinter},
        Strommuster{"DatenDahinter12Geteilt", 302, 40, 12, Art::verlustbehaftet, 20, Schaden::daten_dahinter},
        Strommuster{"DatenDahinter14Geteilt", 299, 40, 14, Art::verlustbehaftet, 20, Schaden::daten_dahinter},
        Strommuster{"UeberDemBereich14", 300, 40, 14, Art::verlustfrei, 0, Schaden::ueber_dem_bereich},
        Strommuster{"UeberDemBereich12Verlustbehaftet", 300, 40, 12, Art::verlustbehaftet, 0, Schaden::ueber_dem_bereich},
        Strommuster{"EinByteZuKurz14", 300, 40, 14, Art::verlustfrei, 0, Schaden::ein_byte_zu_kurz},
        Strommuster{"Abgeschnitten14", 300, 40, 14, Art::verlustfrei, 0, Schaden::abgeschnitten},
        Strommuster{"Abgeschnitten12Geteilt", 300, 40, 12, Art::verlustbehaftet, 20, Schaden::abgeschnitten},
        Strommuster{"Gekippt14", 300, 40, 14, Art::verlustfrei, 0, Schaden::gekippt},
        Strommuster{"Gekippt12Verlustbehaftet", 300, 40, 12, Art::verlustbehaftet, 0, Schaden::gekippt},
        Strommuster{"GekipptUndAbgeschnitten14", 300, 40, 14, Art::verlustfrei, 0, Schaden::gekippt_abgeschnitten},
        Strommuster{"Rauschen14", 300, 40, 14, Art::verlustfrei, 0, Schaden::rauschen},
        Strommuster{"Rauschen12Geteilt", 300, 40, 12, Art::verlustbehaftet, 15, Schaden::rauschen},
        Strommuster{"Nullen12", 300, 40, 12, Art::verlustfrei, 0, Schaden::nullen}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quorvel
