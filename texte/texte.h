#pragma once
// The message catalogue in German and English and the text lookup T that every user-visible
// text goes through.

#include <fmt/args.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel {

// The one version of the program, the project's (CMake's) version: the window's title and
// ready line, --version, the self-test, the executables' version information and the setup
// all show it.
inline constexpr std::string_view VERSION = QUORVEL_VERSION;
inline constexpr std::string_view PRODUKT_VERSION = VERSION;

// Catalogue: language code ("de", "en") → key → text with named {placeholders}.
using Texttabelle = std::map<std::string, std::string, std::less<>>;
extern const std::map<std::string, Texttabelle, std::less<>> TEXTE;

// Sets the process-wide language: "en" when code is exactly "en", "de" otherwise.
void set_sprache(std::string_view code);
// The current language, "de" or "en". Safe to read from any thread.
std::string sprache();

// The stored text for key in the current language, falling back to German, then to the key;
// braces are returned as stored.
std::string T(std::string_view key);

// Formats the stored text with the named values of store; a text that cannot be formatted with
// them is returned as stored. A number with the L format ("{mb:.1Lf}") takes the language's
// decimal mark: a comma in German.
std::string _text_formatieren(std::string_view key,
                              const fmt::dynamic_format_arg_store<fmt::format_context>& werte);

// T with named placeholders: T("pl_fertig", fmt::arg("name", n), fmt::arg("mb", 1.5), …).
template <typename Erster, typename... Weitere>
std::string T(std::string_view key, const Erster& erster, const Weitere&... weitere) {
  fmt::dynamic_format_arg_store<fmt::format_context> werte;
  werte.push_back(erster);
  (werte.push_back(weitere), ...);
  return _text_formatieren(key, werte);
}

// The system's words for an errno value in the run's language: the catalogue's own for the
// values the program meets (in English the C library's words), the C library's for any other.
std::string systemtext(int fehlernummer);
// The same for an error code: one that stands for an errno value as above, any other in the
// system's own words (Windows gives them in its own language).
std::string systemtext(const std::error_code& code);

// Whether the catalogue has a text for key.
bool text_vorhanden(std::string_view key);

// T for a text about n things, with n as {n}: the key's singular form (key + "_1") when n is 1
// and the catalogue has one ("1 Datei", "3 Dateien").
template <typename... Weitere>
std::string Tn(std::string_view key, int n, const Weitere&... weitere) {
  std::string k(key);
  if (n == 1 && text_vorhanden(k + "_1")) k += "_1";
  return T(k, fmt::arg("n", n), weitere...);
}

// The text with control characters shown escaped (\n, \x1b), so that a file name or a tag
// cannot break a line or reach the terminal.
std::string sichtbar(std::string_view text);

}  // namespace quorvel
