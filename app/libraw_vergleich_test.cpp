// This build against the same program built with another LibRaw release (the system's): every
// raw file gives the same bytes, whichever release decodes it. Configured by the presets that
// build against another LibRaw (QUORVEL_VERGLEICHSPROGRAMM); skipped elsewhere.

#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using test::TempOrdner;

const std::vector<std::string> OHNE_ANZEIGE = test::OHNE_ANZEIGE_EN;

// The line of the self-test that names the LibRaw release.
std::string libraw_zeile(const test::Lauf& l) {
  const auto p = l.aus.find("LibRaw");
  return p == std::string::npos ? l.aus : l.aus.substr(p, l.aus.find('\n', p) - p);
}

// The last line: how many files were converted and how many failed.
std::string bilanz(const std::string& aus) {
  const auto ende = aus.find_last_not_of('\n');
  const auto anfang = aus.rfind('\n', ende);
  const std::string zeile =
      aus.substr(anfang == std::string::npos ? 0 : anfang + 1, ende - (anfang == std::string::npos ? 0 : anfang + 1) + 1);
  return zeile.substr(0, zeile.find(" → "));  // the counts, without the target folder
}

struct Einstellung {
  const char* hdr;
  const char* groesse;
};
void PrintTo(const Einstellung& e, std::ostream* os) { *os << e.hdr << "/" << e.groesse; }

class AndereLibRaw : public testing::TestWithParam<Einstellung> {
 protected:
  void SetUp() override {
    if (std::string(QUORVEL_VERGLEICHSPROGRAMM).empty() || !std::filesystem::exists(QUORVEL_VERGLEICHSPROGRAMM))
      GTEST_SKIP() << "no program built against another LibRaw to compare with (QUORVEL_VERGLEICHSPROGRAMM)";
    QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  }
};

// The raw files of the test data (the real D1 file, bodies with and without their own colours,
// every orientation, damaged files) and a Z body's lossless-compressed 14-bit file: the same
// output files, the same bytes, the same files failed.
TEST_P(AndereLibRaw, GivesTheSameBytes) {
  const Einstellung e = GetParam();
  TempOrdner quellen;
  for (const auto& d : std::filesystem::directory_iterator(QUORVEL_ROHDATEN_DIR))
    if (d.path().extension() == ".nef" || d.path().extension() == ".NEF")
      std::filesystem::copy_file(d.path(), quellen.pfad() / d.path().filename());
  const auto roh = quellen.pfad() / "roh.tmp";
  if (test::nef_erzeugen(roh, {"--width", "1200", "--height", "800", "--scene", "procedural", "--model", "NIKON Z6_3"}))
    test::nef_verlustfrei(roh, quellen / "Z6III_verlustfrei.nef", 14, 1008);
  std::filesystem::remove(roh);

  TempOrdner diese, jene;
  auto starten = [&](const std::string& programm, const TempOrdner& ziel) {
    return test::programm_starten(programm, {"--en", "--hdr", e.hdr, "--groesse", e.groesse, "--ziel",
                                             ziel.pfad().string(), quellen.pfad().string()},
                                  OHNE_ANZEIGE);
  };
  const test::Lauf l_diese = starten(QUORVEL_BINARY, diese);
  const test::Lauf l_jene = starten(QUORVEL_VERGLEICHSPROGRAMM, jene);
  const std::string versionen = libraw_zeile(test::programm_starten(QUORVEL_BINARY, {"--selbsttest"}, OHNE_ANZEIGE)) +
                                " against " +
                                libraw_zeile(test::programm_starten(QUORVEL_VERGLEICHSPROGRAMM, {"--selbsttest"}, OHNE_ANZEIGE));
  SCOPED_TRACE(versionen);
  EXPECT_EQ(l_diese.status, l_jene.status);
  EXPECT_EQ(bilanz(l_diese.aus), bilanz(l_jene.aus));

  const auto namen = test::dateien_in(diese.pfad());
  ASSERT_EQ(namen, test::dateien_in(jene.pfad()));
  ASSERT_GE(namen.size(), 10u) << l_diese.aus;  // most files convert
  for (const auto& name : namen)
    EXPECT_TRUE(test::datei_lesen(diese / name) == test::datei_lesen(jene / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Behandlungen, AndereLibRaw,
                         testing::Values(Einstellung{"brillant", "tv"}, Einstellung{"ultrahdr", "tv"},
                                         Einstellung{"neutral", "original"}),
                         [](const testing::TestParamInfo<Einstellung>& i) { return std::string(i.param.hdr); });

}  // namespace
}  // namespace quorvel
