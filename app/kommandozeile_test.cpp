/*
 * Feeds argument lists to the command line's functions and compares the parsed result, the chosen
 * language, the default target folder, the help and the manual page with what is expected. A table
 * of rows covers the parser, and separate tests cover wildcards, error texts and the places the
 * system keeps its settings in. The tests share process-wide state: the current language,
 * environment variables and, on Windows, a registry value of the user. A test that switches the
 * language therefore ends by going back to "de", which the check of the German help text relies
 * on.
 */
#include "app/kommandozeile.h"

#include "app/handbuch.h"

#include "app/plattform.h"
#include "texte/texte.h"
#include "texte/utf8.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "testhilfe/testhilfe.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace quorvel {
namespace {

// One row of the parser's table. The members with initializers hold what is expected when no
// option is given, so a row spells out just what differs. The values are positional: to expect
// quality 95, a row must also write "neutral" and "tv" before it.
struct Fall {
  // Becomes the test's name through the generator at the end of the table, so it must be unique
  // and consist of letters and digits.
  const char* name;
  std::vector<std::string> argumente;
  bool fehler;                         // a usage error
  std::vector<std::string> dateien;    // when accepted
  // Compared with name() of the parsed mode, so these are the spellings used on the command line,
  // not enumerators.
  std::string hdr = "brillant", groesse = "tv";
  int qualitaet = 100;
  double schaerfen = 0.3;
  // The switches --kein-exif and --keine-objektivkorrektur turn these off, hence true without
  // them.
  bool exif = true;
  bool objektiv = true;
};

// GoogleTest finds this overload by the argument's namespace and prints the row's name in a
// failure; without it the struct would appear as a dump of its bytes.
void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

class Kommandozeilen : public testing::TestWithParam<Fall> {};

// A row that expects a usage error checks the exception's type alone; its remaining members are
// not looked at.
TEST_P(Kommandozeilen, ParsesOrRefuses) {
  const Fall& f = GetParam();
  if (f.fehler) {
    EXPECT_THROW(kommandozeile_lesen(f.argumente), Aufruffehler);
    return;
  }
  const Kommandozeile k = kommandozeile_lesen(f.argumente);
  EXPECT_EQ(k.dateien, f.dateien);
  EXPECT_EQ(name(k.optionen.hdr_modus), f.hdr);
  EXPECT_EQ(name(k.optionen.groessen_modus), f.groesse);
  EXPECT_EQ(k.optionen.qualitaet, f.qualitaet);
  EXPECT_DOUBLE_EQ(k.optionen.schaerfen, f.schaerfen);
  EXPECT_EQ(k.optionen.exif, f.exif);
  EXPECT_EQ(k.optionen.objektivkorrektur, f.objektiv);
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
        Fall{"Abkuerzungen", {"--qual", "90", "--hd", "neutral", "--g", "original", "--kein-", "x.nef"},
             false, {"x.nef"}, "neutral", "original", 90, 0.3, false},
        Fall{"OhneObjektivkorrektur", {"--keine-objektivkorrektur", "a.nef", "--keine-o"}, false,
             {"a.nef"}, "brillant", "tv", 100, 0.3, true, false},
        // Since the lens correction's switch, "--k" and "--kein" fit two options.
        Fall{"KMehrdeutig", {"--k", "a.nef"}, true, {}},
        Fall{"KeinMehrdeutig", {"--kein", "a.nef"}, true, {}},
        Fall{"OptionenVorUndNachGruppe", {"--hdr", "neutral", "a.nef", "b.nef", "--qualitaet", "95"},
             false, {"a.nef", "b.nef"}, "neutral", "tv", 95},
        Fall{"LetzteAngabeZaehlt", {"--hdr", "neutral", "--hdr", "ultrahdr", "a.nef"}, false,
             {"a.nef"}, "ultrahdr"},
        Fall{"NegativeSchaerfe", {"--schaerfen=-0.5", "a.nef"}, true, {}},
        Fall{"QualitaetUeber100", {"--qualitaet", "101", "a.nef"}, true, {}},
        Fall{"QualitaetUnter60", {"--qualitaet", "59", "a.nef"}, true, {}},
        Fall{"SchaerfenUeber06", {"--schaerfen", "0.61", "a.nef"}, true, {}},
        Fall{"NachDoppelstrichDatei", {"--", "-x.nef"}, false, {"-x.nef"}},
        Fall{"SchalterDoppelt", {"--kein-exif", "a.nef", "--kein-exif", "--kein-e"}, false, {"a.nef"}, "brillant", "tv", 100, 0.3, false},
        Fall{"GruppeUnterbrochen", {"a.nef", "--hdr", "neutral", "b.nef"}, true, {}},
        Fall{"Mehrdeutig", {"--h", "neutral", "a.nef"}, true, {}},
        Fall{"Unbekannt", {"--farbe", "rot", "a.nef"}, true, {}},
        Fall{"SprachschalterNurVorDemLesen", {"--de", "a.nef"}, true, {}},
        // A German decimal comma for the sharpening; a whole number stays whole.
        Fall{"SchaerfenMitKomma", {"--schaerfen", "0,45", "a.nef"}, false, {"a.nef"}, "brillant", "tv", 100, 0.45},
        Fall{"SchaerfenZweiKommas", {"--schaerfen", "0,4,5", "a.nef"}, true, {}},
        Fall{"QualitaetMitKomma", {"--qualitaet", "95,5", "a.nef"}, true, {}},
        Fall{"FalscheAuswahl", {"--hdr", "extrem", "a.nef"}, true, {}},
        Fall{"FalscheGroesse", {"--groesse", "8k"}, true, {}},
        Fall{"KeineGanzzahl", {"--qualitaet", "9x"}, true, {}},
        Fall{"KommaStattPunkt", {"--qualitaet", "95.5"}, true, {}},
        Fall{"KeineZahl", {"--schaerfen", "viel"}, true, {}},
        Fall{"WertFehlt", {"a.nef", "--ziel"}, true, {}},
        Fall{"OptionAlsDatei", {"--dateien", "a.nef"}, true, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Asking for the help is no error when repeated or combined with files; "-hh" is the short switch
// given twice in one argument.
TEST(Kommandozeile, HelpAndTargetFolder) {
  EXPECT_TRUE(kommandozeile_lesen({"-h"}).hilfe);
  EXPECT_TRUE(kommandozeile_lesen({"--help", "a.nef"}).hilfe);
  EXPECT_TRUE(kommandozeile_lesen({"-h", "--help", "-h"}).hilfe);
  EXPECT_TRUE(kommandozeile_lesen({"-hh"}).hilfe);
  EXPECT_EQ(kommandozeile_lesen({"--ziel", "out dir", "a.nef"}).ziel, "out dir");
  // Compared with bilder_ordner() instead of a fixed path, because the pictures folder differs
  // between users and systems.
  EXPECT_EQ(kommandozeile_lesen({"a.nef"}).ziel, bilder_ordner() / "NEF_4K");
  // The expected text is German and this test sets no language itself, so it needs "de" to be
  // current.
  EXPECT_NE(hilfe_text().find("NEF -> JPG, optimiert für 3840x2160 und HDR"), std::string::npos);
}

// --fenster hands the files to the window (as the desktop's "Open with" does); "--f" fits it
// and --fehlerstatus.
TEST(Kommandozeile, WindowWithTheFilesGiven) {
  const Kommandozeile k = kommandozeile_lesen({"--fenster", "a.nef", "b.NRW"});
  EXPECT_TRUE(k.fenster);
  EXPECT_EQ(k.dateien, (std::vector<std::string>{"a.nef", "b.NRW"}));
  // "--fen" is the shortest prefix that still tells --fenster from --fehlerstatus.
  EXPECT_TRUE(kommandozeile_lesen({"--fen", "--fenster"}).fenster);
  EXPECT_FALSE(kommandozeile_lesen({"a.nef"}).fenster);
  EXPECT_THROW(kommandozeile_lesen({"--f", "a.nef"}), Aufruffehler);
}

// --help gives every option an entry that says what it does, its values and its default, in
// both languages, wrapped for an 80-column console (a Windows console's default), words whole.
TEST(Kommandozeile, HelpExplainsEveryOptionOnItsLine) {
  for (const char* sprache : {"de", "en"}) {
    set_sprache(sprache);
    const std::string h = hilfe_text();
    // The std::string makes this a comparison of characters; two plain pointers would be compared
    // by address.
    const std::string standard = sprache == std::string("de") ? "(Standard: " : "(default: ";
    std::istringstream zeilen(h);
    for (std::string z; std::getline(zeilen, z);) {
      // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are left
      // out. "ü" is 0xC3 0xBC; 0xBC & 0xC0 gives 0x80, so the pair counts as one column.
      const auto spalten = std::count_if(z.begin(), z.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
      EXPECT_LT(spalten, 80) << sprache << ": " << z;
    }
    // The option's entry: its line and the indented lines that continue it, as one text.
    auto zeile = [&](const std::string& option) {
      // The line break and two spaces in front tie the match to an entry's first line, so an
      // option mentioned in another entry's description is not taken for it. The space behind lets
      // "--hdr" find "--hdr {neutral,brillant,ultrahdr}". An option without an entry yields an
      // empty string.
      const std::size_t p = h.find("\n  " + option + " ");
      if (p == std::string::npos) return std::string();
      std::size_t ende = h.find('\n', p + 1);
      std::string eintrag = h.substr(p + 1, ende - p - 1);
      // Entries start with two spaces and their continuations with at least four, which is how the
      // end of an entry is recognized. On the text's last line break the comparison meets an empty
      // rest and ends the loop.
      while (ende != std::string::npos && h.compare(ende + 1, 4, "    ") == 0) {
        const std::size_t weiter = h.find('\n', ende + 1);
        const std::string fortsetzung = h.substr(ende + 1, weiter - ende - 1);
        // The indent shrinks to one space, so a phrase wrapped between two words, such as
        // "(default:" and its value, can be searched for in one piece.
        eintrag += ' ';
        eintrag += fortsetzung.substr(fortsetzung.find_first_not_of(' '));
        ende = weiter;
      }
      return eintrag;
    };
    // rfind with position 0 looks at the start alone: the help must begin with the very text of
    // nutzung().
    EXPECT_EQ(h.rfind(nutzung(), 0), 0u) << sprache;
    for (const char* option : {"-h, --help", "--ziel ZIEL", "--hdr {neutral,brillant,ultrahdr}",
                               "--groesse {tv,kante,original}", "--qualitaet QUALITAET",
                               "--schaerfen SCHAERFEN", "--kein-exif", "--keine-objektivkorrektur",
                               "--ueberspringen", "--fehlerstatus", "--fenster", "--version", "--en", "--de",
                               "--selbsttest"}) {
      const std::string z = zeile(option);
      ASSERT_FALSE(z.empty()) << option << " in\n" << h;
      // More than ten bytes beyond the option itself, so an entry with a bare name fails.
      EXPECT_GT(z.size(), std::string(option).size() + 10) << z;  // a description follows
    }
    // The options whose entry must state a default; the language decides which opening of the
    // bracket is searched for.
    for (const char* option : {"--ziel ZIEL", "--hdr", "--groesse", "--qualitaet", "--schaerfen",
                               "--kein-exif", "--keine-objektivkorrektur", "--ueberspringen",
                               "--fehlerstatus"})
      EXPECT_NE(zeile(option).find(standard), std::string::npos) << option << ": " << zeile(option);
    // Works on the joined entry, so a path that was wrapped at a space is found whole.
    EXPECT_NE(zeile("--ziel ZIEL").find(pfad_utf8(standard_ziel())), std::string::npos);
    EXPECT_NE(zeile("--qualitaet QUALITAET").find("60"), std::string::npos);
    EXPECT_NE(zeile("--qualitaet QUALITAET").find("100"), std::string::npos);
    EXPECT_NE(zeile("--schaerfen SCHAERFEN").find("0.6"), std::string::npos);
    // The usage keeps its bracketed groups whole, each further line lined up under the first.
    const std::string n = nutzung();
    EXPECT_NE(n.find('\n'), std::string::npos) << n;
    // A group broken across two lines would contain a line break and not be found.
    for (const char* gruppe : {"[--hdr {neutral,brillant,ultrahdr}]", "[--qualitaet QUALITAET]", "[dateien ...]"})
      EXPECT_NE(n.find(gruppe), std::string::npos) << gruppe << " in\n" << n;
    // The text before the first bracket sets the indent: were it 15 bytes long, a later line would
    // have to start with 15 spaces and "[".
    EXPECT_NE(n.find("\n" + std::string(std::string_view(n).substr(0, n.find('[')).size(), ' ') + "["),
              std::string::npos) << n;
  }
  set_sprache("de");
}

#if defined(_WIN32)
// Windows: the default target follows the Pictures folder where Windows reports it, also when
// it was moved (as OneDrive does); "/?" asks for the help; the language follows the user's UI
// language.
TEST(Kommandozeile, WindowsPicturesFolderHelpAndUiLanguage) {
  const wchar_t* schluessel = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY ordner = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, schluessel, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &ordner),
            ERROR_SUCCESS);
  // Keeps the user's present value together with its type and size in bytes, so that it can be
  // written back unchanged. Where no value exists, hatte is false and the test's own one is
  // deleted afterwards.
  wchar_t alt[4096];
  DWORD art = 0, groesse = sizeof alt;
  const bool hatte = RegQueryValueExW(ordner, L"My Pictures", nullptr, &art,
                                      reinterpret_cast<BYTE*>(alt), &groesse) == ERROR_SUCCESS;
  test::TempOrdner tmp;
  const std::filesystem::path verschoben = tmp / "OneDrive\\Bilder Ä";
  std::filesystem::create_directories(verschoben);
  const std::wstring neu = verschoben.wstring();
  // The registry counts bytes and wants the terminating null included: a path of 20 characters is
  // passed as 21 * 2 = 42 bytes.
  ASSERT_EQ(RegSetValueExW(ordner, L"My Pictures", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(neu.c_str()),
                           static_cast<DWORD>((neu.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // Both answers are fetched while the moved folder is registered and compared after the user's
  // value is back.
  const std::filesystem::path gefunden = bilder_ordner();
  const std::filesystem::path ziel = kommandozeile_lesen({"a.nef"}).ziel;
  if (hatte) RegSetValueExW(ordner, L"My Pictures", 0, art, reinterpret_cast<const BYTE*>(alt), groesse);
  else RegDeleteValueW(ordner, L"My Pictures");
  RegCloseKey(ordner);
  EXPECT_EQ(gefunden, verschoben);
  EXPECT_EQ(ziel, verschoben / "NEF_4K");

  EXPECT_TRUE(kommandozeile_lesen({"/?"}).hilfe);
  EXPECT_TRUE(kommandozeile_lesen({"--hdr", "neutral", "/?"}).hilfe);
  // The low byte of the identifier holds the language and the upper bits the region: Austrian
  // German is 0x0C07, and 0x0C07 & 0xFF is 0x07, LANG_GERMAN.
  const bool deutsch = (GetUserDefaultUILanguage() & 0xFF) == LANG_GERMAN;
  EXPECT_EQ(_os_sprache(), deutsch ? "de" : "en");
}

// cmd.exe leaves wildcards to the program.
TEST(Kommandozeile, WindowsExpandsWildcards) {
  test::TempOrdner ordner;
  for (const char* name : {"DSC_0001.NEF", "dsc_0002.nef", "notes.txt"}) test::datei_schreiben(ordner / name, {1});
  // The upper-case pattern must also find "dsc_0002.nef" and leave "notes.txt" out.
  const std::string muster = pfad_utf8(ordner.pfad() / "*.NEF");
  const Kommandozeile k = kommandozeile_lesen({"--hdr", "neutral", muster});
  EXPECT_EQ(k.dateien, (std::vector<std::string>{pfad_utf8(ordner / "DSC_0001.NEF"),
                                                  pfad_utf8(ordner / "dsc_0002.nef")}));
}
#endif

// What the program does where the shell leaves wildcards to it: the last part of a path is
// matched, letter case ignored (also of umlauts), "*" any run and "?" one character; the
// matches come sorted by name; a pattern matching nothing stays for its error line.
TEST(Platzhalter, ExpandedInTheLastPartLetterCaseIgnored) {
  test::TempOrdner ordner;
  for (const char* name : {"DSC_0010.nef", "DSC_0001.NEF", "dsc_0002.nef", "DSC_01.nef", "Ürlaub.NEF",
                           "notes.txt"})
    test::datei_schreiben(ordner / name, {1});
  // A folder whose name fits is matched like a file.
  std::filesystem::create_directory(ordner / "Unter.nef");
  auto in = [&](const char* name) { return pfad_utf8(ordner / name); };
  // The expected order ignores letter case: "dsc_0002.nef" stands between "DSC_0001.NEF" and
  // "DSC_0010.nef", where a comparison by bytes would put it after the capitals. Each "?" needs
  // exactly one character, so "dsc_0?.nef" finds "DSC_01.nef" and none of the names with four
  // digits.
  struct {
    std::string muster;
    std::vector<std::string> erwartet;
  } faelle[] = {
      {in("*.nef"), {in("DSC_0001.NEF"), in("dsc_0002.nef"), in("DSC_0010.nef"),
                     in("DSC_01.nef"), in("Unter.nef"), in("Ürlaub.NEF")}},
      {in("DSC_00??.NEF"), {in("DSC_0001.NEF"), in("dsc_0002.nef"), in("DSC_0010.nef")}},
      {in("dsc_0?.nef"), {in("DSC_01.nef")}},
      {in("ü*"), {in("Ürlaub.NEF")}},
      {in("*.TXT"), {in("notes.txt")}},
      {in("x*.nef"), {in("x*.nef")}},                       // nothing matches: kept
      {in("DSC_0001.NEF"), {in("DSC_0001.NEF")}},           // no wildcard: as it is
      {pfad_utf8(ordner / "fehlt" / "*.nef"), {pfad_utf8(ordner / "fehlt" / "*.nef")}},
  };
  for (const auto& f : faelle) {
    auto erwartet = f.erwartet.empty() ? std::vector<std::string>{f.muster} : f.erwartet;
    EXPECT_EQ(platzhalter_erweitern({f.muster}), erwartet) << f.muster;
  }
  // The matches take the pattern's place and the arguments after it follow; "b.nef" has no
  // wildcard and is passed on without having to exist.
  EXPECT_EQ(platzhalter_erweitern({in("DSC_000?.nef"), "b.nef"}),
            (std::vector<std::string>{in("DSC_0001.NEF"), in("dsc_0002.nef"), "b.nef"}));
}

TEST(Kommandozeile, UsageErrorsNameTheCulprit) {
  set_sprache("en");
  // Returns the error's message, or an empty string when the arguments were accepted, so a missing
  // exception shows up as a failed comparison.
  auto text = [](std::vector<std::string> a) {
    try {
      kommandozeile_lesen(a);
    } catch (const Aufruffehler& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // The first run of files is the valid group; what comes after an option in between is the part
  // named.
  EXPECT_EQ(text({"a.nef", "--hdr", "neutral", "b.nef"}), "unrecognized arguments: b.nef");
  EXPECT_EQ(text({"--hdr", "x"}), "invalid choice for --hdr: 'x' (choose from 'neutral', 'brillant', 'ultrahdr')");
  // For an ambiguous prefix the message has to name both candidates; their order is left open.
  EXPECT_NE(text({"--h", "x"}).find("--hdr"), std::string::npos);
  EXPECT_NE(text({"--h", "x"}).find("--help"), std::string::npos);
  set_sprache("de");
}

#if defined(_WIN32)
// Windows takes the language from the user's UI language, not from variables.
int setenv(const char* name, const char* wert, int) { return _putenv_s(name, wert); }
// With _putenv_s an empty value removes the variable.
int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

// Gives its tests a known start: the three locale variables are cleared beforehand, since a value
// from the developer's shell would decide the result, and cleared again afterwards.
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

// The last switch counts, every one is removed, and "--e" and "--d" are prefixes like others.
TEST_F(Sprachwahl, TheLastSwitchCounts) {
  struct Wahl {
    std::vector<std::string> argumente;
    const char* sprache;
  };
  const Wahl faelle[] = {{{"--de", "a.nef", "--en", "--en"}, "en"},
                         {{"--en", "a.nef", "--de"}, "de"},
                         {{"--e", "a.nef"}, "en"},
                         {{"--en", "a.nef", "--d"}, "de"}};
  for (const auto& f : faelle) {
    // This call comes first because it also sets the language that sprache() reports on the next
    // line.
    EXPECT_EQ(sprache_waehlen(f.argumente), (std::vector<std::string>{"a.nef"}));
    EXPECT_EQ(sprache(), f.sprache);
  }
}

TEST_F(Sprachwahl, SystemLocaleDecidesWithoutSwitches) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows takes the user's UI language (GetUserDefaultUILanguage), not LANG";
#endif
  // German is expected for German locales and for "C" and "POSIX", with or without an encoding;
  // another language such as French leads to English.
  struct { const char *variable, *wert, *sprache; } faelle[] = {
      {"LANG", "de_DE.UTF-8", "de"}, {"LANG", "de_AT", "de"}, {"LANG", "en_US.UTF-8", "en"},
      {"LANG", "fr_FR.UTF-8", "en"}, {"LANG", "C", "de"},     {"LANG", "POSIX", "de"},
      {"LANG", "C.UTF-8", "de"},     {"LC_ALL", "en_GB", "en"}, {"LC_MESSAGES", "de_CH", "de"}};
  for (const auto& f : faelle) {
    // Clears the row before: LC_ALL=en_GB would otherwise still be set while LC_MESSAGES=de_CH is
    // tried.
    SetUp();
    setenv(f.variable, f.wert, 1);
    EXPECT_EQ(_os_sprache(), f.sprache) << f.variable << "=" << f.wert;
  }
  SetUp();
  EXPECT_EQ(_os_sprache(), "de");  // nothing set
  setenv("LC_ALL", "en_US", 1);    // LC_ALL before LANG
  setenv("LANG", "de_DE", 1);
  EXPECT_EQ(_os_sprache(), "en");
  // Without switches the system's language is applied, here still the "en_US" in LC_ALL.
  sprache_waehlen({});
  EXPECT_EQ(sprache(), "en");
}

#if !defined(_WIN32)
// The default target follows the XDG pictures folder as xdg-user-dir finds it, in
// $XDG_CONFIG_HOME or ~/.config; "Pictures" in the home folder without one.
TEST(Kommandozeile, DefaultTargetInTheXdgPicturesFolder) {
  // Copies the value, because the pointer from getenv may become invalid with the next setenv. The
  // optional tells an unset variable from an empty one.
  auto merken = [](const char* name) {
    const char* w = std::getenv(name);
    return w ? std::optional<std::string>(w) : std::nullopt;
  };
  const auto alt_heim = merken("HOME"), alt_konfig = merken("XDG_CONFIG_HOME");
  test::TempOrdner heim;
  setenv("HOME", heim.pfad().c_str(), 1);
  std::filesystem::create_directories(heim / ".config");
  std::filesystem::create_directories(heim / "anders");
  // "$HOME" in the file stands for the temporary home, and an absolute path is taken as written,
  // with its space and umlaut. An entry naming the home folder itself counts as no pictures
  // folder, so "$HOME/" leads to "Pictures". The expected folders are not created: the answer does
  // not depend on their existence.
  struct {
    const char* name;
    const char* inhalt;  // of ~/.config/user-dirs.dirs; none for nullptr
    std::filesystem::path erwartet;
    bool anderswo = false;  // in $XDG_CONFIG_HOME instead
  } faelle[] = {
      {"none", nullptr, heim / "Pictures"},
      {"in home", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", heim / "Bilder"},
      {"among others", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                       "XDG_PICTURES_DIR=\"/srv/Fotos Übersicht\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
       "/srv/Fotos Übersicht"},
      {"switched off", "XDG_PICTURES_DIR=\"$HOME/\"\n", heim / "Pictures"},
      {"config home elsewhere", "XDG_PICTURES_DIR=\"$HOME/Anders\"\n", heim / "Anders", true},
  };
  for (const auto& f : faelle) {
    // A file left by the previous row would answer for this one. Removing a file that is not there
    // is no error.
    std::filesystem::remove(heim / ".config" / "user-dirs.dirs");
    std::filesystem::remove(heim / "anders" / "user-dirs.dirs");
    unsetenv("XDG_CONFIG_HOME");
    if (f.anderswo) setenv("XDG_CONFIG_HOME", (heim / "anders").c_str(), 1);
    if (f.inhalt) {
      const std::string t = f.inhalt;
      test::datei_schreiben((f.anderswo ? heim / "anders" : heim / ".config") / "user-dirs.dirs",
                            std::vector<std::uint8_t>(t.begin(), t.end()));
    }
    EXPECT_EQ(bilder_ordner(), f.erwartet) << f.name;
    EXPECT_EQ(standard_ziel(), f.erwartet / "NEF_4K") << f.name;
  }
  if (alt_heim) setenv("HOME", alt_heim->c_str(), 1);
  // A variable that was unset before is unset again, not left empty.
  if (alt_konfig) setenv("XDG_CONFIG_HOME", alt_konfig->c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}
#endif

}  // namespace

// The manual page comes from the help's own declarations: every option in both languages, in
// roff that groff reads without a warning.
TEST(Handbuch, EveryOptionOfTheHelpInBothLanguages) {
  for (const char* sprache : {"de", "en"}) {
    set_sprache(sprache);
    const std::string h = handbuch();
    // The title macro has to open the second line: its position is the one right after the first
    // line break.
    EXPECT_EQ(h.find(".TH QUORVEL 1 "), h.find('\n') + 1) << sprache;
    for (const auto& [name, text] : optionen_hilfe()) {
      // Cuts the name at the first space or comma: "-h, --help" becomes "-h", "--ziel ZIEL"
      // becomes "--ziel", and "--kein-exif" stays whole.
      std::string erstes = name.substr(0, name.find_first_of(" ,"));
      std::string roff;
      // In roff a bare "-" is a hyphen and "\-" the minus sign typed on a command line, so
      // "--ziel" is searched for as "\-\-ziel".
      for (char c : erstes) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(h.find("\\fB" + roff), std::string::npos) << sprache << " " << name;
      EXPECT_NE(hilfe_text().find("  " + name + " "), std::string::npos) << sprache << " " << name;
    }
    EXPECT_EQ(h.find("/root"), std::string::npos);  // no builder's home in the package
#if !defined(_WIN32)
    // The check with groff runs where both tools are installed; elsewhere the text comparisons
    // above have to do.
    if (std::filesystem::exists("/usr/bin/groff") && std::filesystem::exists("/usr/bin/preconv")) {
      test::TempOrdner tmp;
      // The unnamed stream is destroyed at the end of this statement, which writes the page out
      // before groff opens it.
      std::ofstream(tmp / "quorvel.1") << h;
      // "sh" fills $0 and the path arrives as $1, so the shell does not interpret characters in
      // it. -ww turns on the warnings and -z suppresses the formatted output.
      const auto l = test::programm_starten("/bin/sh", {"-c", "preconv \"$1\" | groff -man -ww -z", "sh", (tmp / "quorvel.1").string()});
      EXPECT_EQ(l.status, 0);
      // A warning alone does not make groff fail, so the error output must be empty as well.
      EXPECT_EQ(l.fehler, "") << sprache;
    }
#endif
  }
  set_sprache("de");
}

}  // namespace quorvel
