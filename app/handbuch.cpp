/*
 * Builds the manual page as one roff string from fixed macros and texts that T() returns in the
 * current language, so the language must be set first. Texts go through roff(); option names go
 * through option(), which escapes each word before adding fonts.
 */
#include "app/handbuch.h"

#include "app/kommandozeile.h"
#include "texte/texte.h"

#include <sstream>
#include <string_view>

namespace quorvel {

namespace {

// Text as roff shows it: backslashes and hyphens escaped, no line taken for a request.
std::string roff(std::string_view text) {
  std::string aus;
  for (char c : text) {
    if (c == '\\') aus += "\\e";
    else if (c == '-') aus += "\\-";
    else aus += c;
  }
  // The zero-width \& keeps a leading dot or quote as text: ".NEF" becomes "\&.NEF".
  if (!aus.empty() && (aus.front() == '.' || aus.front() == '\'')) aus.insert(0, "\\&");
  return aus;
}

// "--ziel ZIEL" or "-h, --help": the options bold, a value in italics.
std::string option(std::string_view name) {
  std::string aus;
  while (!name.empty()) {
    const std::size_t leer = name.find(' ');
    const std::string_view wort = name.substr(0, leer);
    if (!aus.empty()) aus += ' ';
    // Fonts are added after roff(), which would escape their backslashes. front() needs a
    // non-empty word, so names use single spaces.
    aus += (wort.front() == '-' ? "\\fB" : "\\fI") + roff(wort) + "\\fR";
    // Without the npos case, npos + 1 wraps to 0 and the last word repeats forever.
    name = leer == std::string_view::npos ? std::string_view() : name.substr(leer + 1);
  }
  return aus;
}

}  // namespace

std::string handbuch() {
  std::ostringstream s;
  s << ".\\\" -*- coding: UTF-8 -*-\n"
    << ".TH QUORVEL 1 \"\" \"" << roff("Quorvel " + std::string(PRODUKT_VERSION)) << "\" \""
    << roff(T("man_kopf")) << "\"\n"
    << ".SH " << roff(T("man_name_titel")) << "\n"
    << "quorvel \\- " << roff(T("man_name")) << "\n"
    << ".SH " << roff(T("man_aufruf_titel")) << "\n"
    << ".B quorvel\n"
    << "[\\fI" << roff(T("man_optionen_wort")) << "\\fR] [\\fI" << roff(T("man_dateien_wort")) << "\\fR ...]\n"
    << ".SH " << roff(T("man_beschreibung_titel")) << "\n"
    << roff(T("man_beschreibung")) << "\n"
    << ".PP\n"
    << roff(T("man_beschreibung_fenster")) << "\n"
    << ".SH " << roff(T("man_optionen_titel")) << "\n";
  // A non-empty argument replaces the default folder path of the machine running this.
  for (const auto& [name, text] : optionen_hilfe(T("man_standard_ziel"))) s << ".TP\n" << option(name) << "\n" << roff(text) << "\n";
  s << ".SH " << roff(T("man_status_titel")) << "\n"
    << roff(T("man_status")) << "\n";
  return s.str();
}

}  // namespace quorvel
