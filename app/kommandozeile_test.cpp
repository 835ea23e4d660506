#include "app/kommandozeile.h"

#include "app/plattform.h"
#include "texte/texte.h"
#include "texte/utf8.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdlib>

namespace quorvel {
namespace {

struct Fall {
  const char* name;
  std::vector<std::string> argumente;
  bool fehler;                         // a usage error
  std::vector<std::string> dateien;    // when accepted
  std::string hdr = "brillant", groesse = "tv";
  int qualitaet = 100;
  double schaerfen = 0.3;
  bool exif = true;
};

void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

class Kommandozeilen : public testing::TestWithParam<Fall> {};

TEST_P(Kommandozeilen, ParsesOrRefuses) {
  const Fall& f = GetParam();
  if (f.fehler) {
    EXPECT_THROW(kommandozeile_lesen(f.argumente), Aufruffehler);
    return;
  }
  const Kommandozeile k = kommandozeile_lesen(f.argumente);
  EXPECT_EQ(k.dateien, f.dateien);
  EXPECT_EQ(k.optionen.hdr_modus, f.hdr);
  EXPECT_EQ(k.optionen.groessen_modus, f.groesse);
  EXPECT_EQ(k.optionen.qualitaet, f.qualitaet);
  EXPECT_DOUBLE_EQ(k.optionen.schaerfen, f.schaerfen);
  EXPECT_EQ(k.optionen.exif, f.exif);
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, Kommandozeilen,
    testing::Values(
        Fall{"Leer", {}, false, {}},
        Fall{"Defaults", {"a.nef"}, false, {"a.nef"}},
        Fall{"AlleOptionen",
             {"--hdr", "ultrahdr", "--groesse=kante", "--qualitaet", "60", "--schaerfen", "0.6",
              "--kein-exif", "a.nef", "b.NRW"},
             false, {"a.nef", "b.NRW"}, "ultrahdr", "kante", 60, 0.6, false},
        Fall{"Abkuerzungen", {"--qual", "90", "--hd", "neutral", "--g", "original", "--k", "x.nef"},
             false, {"x.nef"}, "neutral", "original", 90, 0.3, false},
        Fall{"OptionenVorUndNachGruppe", {"--hdr", "neutral", "a.nef", "b.nef", "--qualitaet", "95"},
             false, {"a.nef", "b.nef"}, "neutral", "tv", 95},
        Fall{"LetzteAngabeZaehlt", {"--hdr", "neutral", "--hdr", "ultrahdr", "a.nef"}, false,
             {"a.nef"}, "ultrahdr"},
        Fall{"NegativeSchaerfe", {"--schaerfen=-0.5", "a.nef"}, true, {}},
        Fall{"QualitaetUeber100", {"--qualitaet", "101", "a.nef"}, true, {}},
        Fall{"QualitaetUnter60", {"--qualitaet", "59", "a.nef"}, true, {}},
        Fall{"SchaerfenUeber06", {"--schaerfen", "0.61", "a.nef"}, true, {}},
        Fall{"NachDoppelstrichDatei", {"--", "-x.nef"}, false, {"-x.nef"}},
        Fall{"SchalterDoppelt", {"--kein-exif", "a.nef", "--kein-exif", "--k"}, false, {"a.nef"}, "brillant", "tv", 100, 0.3, false},
        Fall{"GruppeUnterbrochen", {"a.nef", "--hdr", "neutral", "b.nef"}, true, {}},
        Fall{"Mehrdeutig", {"--h", "neutral", "a.nef"}, true, {}},
        Fall{"Unbekannt", {"--farbe", "rot", "a.nef"}, true, {}},
        Fall{"DeBleibtWennEnGewinnt", {"--de", "a.nef"}, true, {}},
        Fall{"FalscheAuswahl", {"--hdr", "extrem", "a.nef"}, true, {}},
        Fall{"FalscheGroesse", {"--groesse", "8k"}, true, {}},
        Fall{"KeineGanzzahl", {"--qualitaet", "9x"}, true, {}},
        Fall{"KommaStattPunkt", {"--qualitaet", "95.5"}, true, {}},
        Fall{"KeineZahl", {"--schaerfen", "viel"}, true, {}},
        Fall{"WertFehlt", {"a.nef", "--ziel"}, true, {}},
        Fall{"OptionAlsDatei", {"--dateien", "a.nef"}, true, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Kommandozeile, HelpAndTargetFolder) {
  EXPECT_TRUE(kommandozeile_lesen({"-h"}).hilfe);
  EXPECT_TRUE(kommandozeile_lesen({"--help", "a.nef"}).hilfe);
  EXPECT_TRUE(kommandozeile_lesen({"-h", "--help", "-h"}).hilfe);
  EXPECT_TRUE(kommandozeile_lesen({"-hh"}).hilfe);
  EXPECT_EQ(kommandozeile_lesen({"--ziel", "out dir", "a.nef"}).ziel, "out dir");
  EXPECT_EQ(kommandozeile_lesen({"a.nef"}).ziel, heim_ordner() / "Pictures" / "NEF_4K");
  EXPECT_NE(hilfe_text().find("NEF -> JPG, optimiert fuer 3840x2160 und HDR"), std::string::npos);
}

// --help gives every option one line that says what it does, its values and its default, in
// both languages.
TEST(Kommandozeile, HelpExplainsEveryOptionOnItsLine) {
  for (const char* sprache : {"de", "en"}) {
    set_sprache(sprache);
    const std::string h = hilfe_text();
    const std::string standard = sprache == std::string("de") ? "(Standard: " : "(default: ";
    auto zeile = [&](const std::string& option) {
      const std::size_t p = h.find("\n  " + option + " ");
      if (p == std::string::npos) return std::string();
      return h.substr(p + 1, h.find('\n', p + 1) - p - 1);
    };
    EXPECT_EQ(h.rfind(nutzung(), 0), 0u) << sprache;
    for (const char* option : {"-h, --help", "--ziel ZIEL", "--hdr {neutral,brillant,ultrahdr}",
                               "--groesse {tv,kante,original}", "--qualitaet QUALITAET",
                               "--schaerfen SCHAERFEN", "--kein-exif", "--ueberspringen",
                               "--fehlerstatus", "--version", "--en", "--de", "--selbsttest"}) {
      const std::string z = zeile(option);
      ASSERT_FALSE(z.empty()) << option << " in\n" << h;
      EXPECT_GT(z.size(), std::string(option).size() + 10) << z;  // a description follows
    }
    for (const char* option : {"--ziel ZIEL", "--hdr", "--groesse", "--qualitaet", "--schaerfen",
                               "--kein-exif", "--ueberspringen", "--fehlerstatus"})
      EXPECT_NE(zeile(option).find(standard), std::string::npos) << option << ": " << zeile(option);
    EXPECT_NE(zeile("--ziel ZIEL").find(pfad_utf8(standard_ziel())), std::string::npos);
    EXPECT_NE(zeile("--qualitaet QUALITAET").find("60"), std::string::npos);
    EXPECT_NE(zeile("--qualitaet QUALITAET").find("100"), std::string::npos);
    EXPECT_NE(zeile("--schaerfen SCHAERFEN").find("0.6"), std::string::npos);
  }
  set_sprache("de");
}

#if defined(_WIN32)
// Windows: the default target lies in the user's profile folder, the language follows the
// user's UI language.
TEST(Kommandozeile, WindowsProfileFolderAndUiLanguage) {
  const wchar_t* profil = _wgetenv(L"USERPROFILE");
  ASSERT_NE(profil, nullptr);
  EXPECT_EQ(standard_ziel(), std::filesystem::path(profil) / "Pictures" / "NEF_4K");
  const bool deutsch = (GetUserDefaultUILanguage() & 0xFF) == LANG_GERMAN;
  EXPECT_EQ(_os_sprache(), deutsch ? "de" : "en");
}
#endif

TEST(Kommandozeile, UsageErrorsNameTheCulprit) {
  set_sprache("en");
  auto text = [](std::vector<std::string> a) {
    try {
      kommandozeile_lesen(a);
    } catch (const Aufruffehler& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(text({"a.nef", "--hdr", "neutral", "b.nef"}), "unrecognized arguments: b.nef");
  EXPECT_EQ(text({"--hdr", "x"}), "invalid choice for --hdr: 'x' (choose from 'neutral', 'brillant', 'ultrahdr')");
  EXPECT_NE(text({"--h", "x"}).find("--hdr"), std::string::npos);
  EXPECT_NE(text({"--h", "x"}).find("--help"), std::string::npos);
  set_sprache("de");
}

#if defined(_WIN32)
// Windows takes the language from the user's UI language, not from variables.
int setenv(const char* name, const char* wert, int) { return _putenv_s(name, wert); }
int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

class Sprachwahl : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
  }
  void TearDown() override {
    SetUp();
    set_sprache("de");
  }
};

TEST_F(Sprachwahl, EnWinsAndOnlyItsSwitchIsRemoved) {
  EXPECT_EQ(sprache_waehlen({"--de", "a.nef", "--en", "--en"}), (std::vector<std::string>{"--de", "a.nef"}));
  EXPECT_EQ(sprache(), "en");
  EXPECT_EQ(sprache_waehlen({"--de", "a.nef", "--de"}), (std::vector<std::string>{"a.nef"}));
  EXPECT_EQ(sprache(), "de");
}

TEST_F(Sprachwahl, SystemLocaleDecidesWithoutSwitches) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows takes the user's UI language (GetUserDefaultUILanguage), not LANG";
#endif
  struct { const char *variable, *wert, *sprache; } faelle[] = {
      {"LANG", "de_DE.UTF-8", "de"}, {"LANG", "de_AT", "de"}, {"LANG", "en_US.UTF-8", "en"},
      {"LANG", "fr_FR.UTF-8", "en"}, {"LANG", "C", "de"},     {"LANG", "POSIX", "de"},
      {"LANG", "C.UTF-8", "de"},     {"LC_ALL", "en_GB", "en"}, {"LC_MESSAGES", "de_CH", "de"}};
  for (const auto& f : faelle) {
    SetUp();
    setenv(f.variable, f.wert, 1);
    EXPECT_EQ(_os_sprache(), f.sprache) << f.variable << "=" << f.wert;
  }
  SetUp();
  EXPECT_EQ(_os_sprache(), "de");  // nothing set
  setenv("LC_ALL", "en_US", 1);    // LC_ALL before LANG
  setenv("LANG", "de_DE", 1);
  EXPECT_EQ(_os_sprache(), "en");
  sprache_waehlen({});
  EXPECT_EQ(sprache(), "en");
}

}  // namespace
}  // namespace quorvel
