/*
 * Tests the text lookup T, the counting form Tn, systemtext and the message catalogue behind them.
 * The tests share one process-wide language, which they switch with set_sprache and which the
 * fixture puts back to German after each test. The first ones compare single texts, numbers and
 * counts with fixed expected strings; later ones go through the whole German table against the
 * English one and through the program's sources against the catalogue. A changed wording in the
 * catalogue therefore has to be changed in the expected strings here as well.
 */
#include "texte/texte.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <set>

namespace quorvel {
namespace {

// The language outlives a test, so TearDown sets German again. Tests that never call set_sprache
// but expect German text rely on this when another test has left English behind.
class TextTest : public testing::Test {
 protected:
  void TearDown() override { set_sprache("de"); }
};

TEST_F(TextTest, LooksUpInTheCurrentLanguageWithGermanAsFallback) {
  set_sprache("en");
  EXPECT_EQ(T("btn_start"), "▶  Convert");
  // The language button names the language it switches to, hence "DE" while English is set.
  EXPECT_EQ(T("sprach_knopf"), "DE");
  set_sprache("de");
  EXPECT_EQ(T("btn_start"), "▶  Konvertieren");
  EXPECT_EQ(T("sprach_knopf"), "EN");
  set_sprache("fr");  // anything but "en" is German
  EXPECT_EQ(sprache(), "de");
  EXPECT_EQ(T("log_fertig"), "— fertig —");
}

TEST_F(TextTest, UnknownKeyComesBackAsTheKey) {
  set_sprache("en");
  EXPECT_EQ(T("gibt_es_nicht"), "gibt_es_nicht");
  // The formatting overload has to give the key back too, even with a value for which the key has
  // no placeholder.
  EXPECT_EQ(T("gibt_es_nicht", fmt::arg("n", 1)), "gibt_es_nicht");
}

TEST_F(TextTest, WithoutValuesTheTextKeepsItsBraces) {
  // T with the key alone does not format, so the format specifications come back as well as the
  // names.
  EXPECT_EQ(T("pl_fertig"), "{name}: {zb}x{zh}, Q{q} 4:4:4, {info}, {mb:.1Lf} MB, {s:.1Lf} s");
  EXPECT_EQ(T("dateien_n"), "{n} Dateien gewählt");
}

TEST_F(TextTest, NamedPlaceholdersHonourTheirFormat) {
  set_sprache("en");
  // 5.25 lies exactly between two tenths and is rounded to the even one, giving 5.2 and not 5.3;
  // below, 12.25 gives 12,2 in the same way. English keeps the point although the text uses the L
  // format.
  EXPECT_EQ(T("pl_fertig", fmt::arg("name", "a_4k.jpg"), fmt::arg("zb", 3240),
              fmt::arg("zh", 2160), fmt::arg("q", 150), fmt::arg("info", "HDR tone mapping"),
              fmt::arg("mb", 5.25), fmt::arg("s", 1.04)),
            "a_4k.jpg: 3240x2160, Q150 4:4:4, HDR tone mapping, 5.2 MB, 1.0 s");
  set_sprache("de");
  EXPECT_EQ(T("info_ultrahdr", fmt::arg("ev", 2.0)), "Ultra HDR (+2,0 EV Headroom)");
  EXPECT_EQ(T("pl_fertig", fmt::arg("name", "a_4k.jpg"), fmt::arg("zb", 3240),
              fmt::arg("zh", 2160), fmt::arg("q", 100), fmt::arg("info", "neutral"),
              fmt::arg("mb", 12.25), fmt::arg("s", 1.04)),
            "a_4k.jpg: 3240x2160, Q100 4:4:4, neutral, 12,2 MB, 1,0 s");
}

// German counts take the singular for one and the plural otherwise.
TEST_F(TextTest, CountsInTheirNumber) {
  // For n = 1 Tn looks up "dateien_n_1"; any other count, 0 included, takes the plain key.
  EXPECT_EQ(Tn("dateien_n", 1), "1 Datei gewählt");
  EXPECT_EQ(Tn("dateien_n", 3), "3 Dateien gewählt");
  EXPECT_EQ(Tn("dateien_ordner", 0), "0 NEF-Dateien aus Ordner");
  set_sprache("en");
  EXPECT_EQ(Tn("dateien_ordner", 1), "1 NEF file from folder");
  EXPECT_EQ(Tn("log_gestoppt", 2), "Stopped: 2 files not converted.");
}

TEST_F(TextTest, MissingValueLeavesTheTextAsStored) {
  // One missing value is enough to leave the whole text unformatted: b is given here, yet {b}
  // stays too.
  EXPECT_EQ(T("pl_skaliere", fmt::arg("b", 1)), "Skaliere {b}x{h} -> {zb}x{zh} (lineares Licht) …");
}

// Both texts of a key take the same placeholders, so that a message formats in either language.
TEST_F(TextTest, BothLanguagesTakeTheSamePlaceholdersAndSingleCharacterSymbols) {
  const auto& de = TEXTE.at("de");
  const auto& en = TEXTE.at("en");
  // Collects the names between "{" and the next ":" or "}", so "{mb:.1Lf}" gives "mb". As a set it
  // ignores order and repetition, which may differ between the languages.
  auto platzhalter = [](const std::string& text) {
    std::set<std::string> namen;
    for (std::size_t a = text.find('{'); a != std::string::npos; a = text.find('{', a + 1)) {
      const std::size_t e = text.find_first_of(":}", a);
      if (e != std::string::npos) namen.insert(text.substr(a + 1, e - a - 1));
    }
    return namen;
  };
  for (const auto& [key, text] : de) {
    // ASSERT and not EXPECT: without the English entry, en.at(key) below would throw.
    ASSERT_TRUE(en.count(key)) << key;
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_EQ(platzhalter(text), platzhalter(en.at(key))) << key;
  }
  // "▶", "…", "—", "×" each a single code point, "▶" followed by two blanks.
  EXPECT_EQ(de.at("btn_start").rfind("\u25B6  ", 0), 0u);
  EXPECT_NE(de.at("btn_nef").find("\u2026"), std::string::npos);
  EXPECT_NE(en.at("log_fertig").find("\u2014"), std::string::npos);
  EXPECT_NE(de.at("rb_tv").find("3840\u00D72160"), std::string::npos);
}

// Every key the program looks up is in the catalogue: a missing one would show its key.
// The system's reasons in the run's language: the catalogue's words for the values the program
// meets, the C library's (English) words in English and for any other value.
TEST_F(TextTest, SystemReasonsInTheRunsLanguage) {
  // One case: the language set, the error code asked for and the words expected. Where the C
  // library's words are due, they are taken from generic_category at run time, because they differ
  // between platforms.
  struct Fall {
    const char* sprache;
    std::error_code code;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {"de", std::make_error_code(std::errc::no_such_file_or_directory), "Datei oder Ordner nicht gefunden"},
      {"de", std::make_error_code(std::errc::not_a_directory), "ist kein Ordner"},
#if !defined(_WIN32)  // the system's codes are errno values here, Windows' own codes there
      {"de", std::error_code(ENOSPC, std::system_category()), "Kein Platz mehr auf dem Datenträger"},
#endif
      {"de", std::make_error_code(std::errc::cross_device_link), std::generic_category().message(EXDEV)},
      {"en", std::make_error_code(std::errc::no_such_file_or_directory), std::generic_category().message(ENOENT)},
      {"en", std::make_error_code(std::errc::permission_denied), std::generic_category().message(EACCES)},
  };
  for (const auto& f : faelle) {
    set_sprache(f.sprache);
    EXPECT_EQ(systemtext(f.code), f.erwartet) << f.sprache << " " << f.code.value();
    // Only a generic code's number is sure to be an errno value, so only these also go through the
    // int overload.
    if (f.code.category() == std::generic_category()) {
      EXPECT_EQ(systemtext(f.code.value()), f.erwartet);
    }
  }
}

TEST_F(TextTest, EveryKeyTheCodeLooksUpIsInTheCatalogue) {
  // The root of the source tree, set by the build; the folders below are taken relative to it, "."
  // being the root's own files.
  const std::filesystem::path quellen = QUORVEL_QUELLEN;
  int gefunden = 0;
  for (const char* ordner : {"texte", "develop", "ultrahdr", "app", "ui", "."}) {
    std::error_code e;
    // With the error code e, a folder that cannot be opened gives an empty loop instead of an
    // exception; the count at the end notices when too little was read.
    for (const auto& d : std::filesystem::directory_iterator(quellen / ordner, e)) {
      const std::string name = d.path().filename().string();
      if (d.path().extension() != ".cpp" || name.ends_with("_test.cpp")) continue;
      std::ifstream f(d.path());
      const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
      // Every T("key" whose T stands alone (not the end of another name).
      for (std::size_t p = text.find("T(\""); p != std::string::npos; p = text.find("T(\"", p + 1)) {
        // The character before the T tells a call from the tail of a longer name: a letter, digit
        // or underscore there means another function or macro. At the very start of the file a
        // blank stands in for it.
        const char davor = p > 0 ? text[p - 1] : ' ';
        if (std::isalnum(static_cast<unsigned char>(davor)) || davor == '_') continue;
        // Skips the three characters T(" to reach the key. With p = 10 and the key "ab", anfang is
        // 13, ende 15 and the length 2.
        const std::size_t anfang = p + 3, ende = text.find('"', anfang);
        // No closing quote from here on means that no later match could have one either.
        if (ende == std::string::npos) break;
        const std::string key = text.substr(anfang, ende - anfang);
        ++gefunden;
        EXPECT_TRUE(TEXTE.at("de").count(key)) << key << " in " << name;
      }
    }
  }
  // Keeps the test from passing without having looked at anything. Each lookup counts, repeated
  // keys too.
  EXPECT_GT(gefunden, 50) << "sources not found at " << quellen;
}

TEST_F(TextTest, OnlyHighEfficiencyRefusalsCarryTheCameraSetting) {
  for (const char* code : {"de", "en"}) {
    set_sprache(code);
    const std::string allgemein = T("nef_fehler", fmt::arg("e", "x"));
    const std::string he = T("nef_fehler_he", fmt::arg("e", "x"));
    EXPECT_EQ(allgemein.find("Lossless"), std::string::npos) << code;
    EXPECT_EQ(allgemein.find("LibRaw"), std::string::npos) << code;
    // rfind with position 0 asks whether he begins with the general text. Its last character is
    // left out, as the longer text may go on differently there.
    EXPECT_EQ(he.rfind(allgemein.substr(0, allgemein.size() - 1), 0), 0u) << code;  // the same start
    EXPECT_NE(he.find("'Lossless compressed'"), std::string::npos) << code;
  }
}

}  // namespace
}  // namespace quorvel
