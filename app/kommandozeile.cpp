#include "app/kommandozeile.h"

#include "app/plattform.h"
#include "texte/texte.h"
#include "texte/utf8.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

namespace po = boost::program_options;

namespace quorvel {

namespace {

// Columns a UTF-8 text takes on a console: one per character.
std::size_t spalten(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Words, where a bracketed group ("[--ziel ZIEL]") counts as one.
std::vector<std::string> woerter(std::string_view text) {
  std::vector<std::string> w;
  int tiefe = 0;
  std::string wort;
  for (const char c : text) {
    if (c == ' ' && tiefe == 0) {
      if (!wort.empty()) w.push_back(std::exchange(wort, {}));
      continue;
    }
    tiefe += (c == '[') - (c == ']');
    wort += c;
  }
  if (!wort.empty()) w.push_back(wort);
  return w;
}

// The text broken into lines that fit an 80-column console, starting at column anfang; every
// further line is indented to column einzug. A word longer than a line stays whole.
std::string umbrochen(std::string_view text, std::size_t anfang, std::size_t einzug) {
  constexpr std::size_t BREITE = 79;  // a full 80th column makes some consoles add an empty line
  std::string s;
  std::size_t spalte = anfang;
  bool zeilenanfang = true;
  for (const std::string& wort : woerter(text)) {
    if (!zeilenanfang && spalte + 1 + spalten(wort) > BREITE) {
      s += "\n" + std::string(einzug, ' ');
      spalte = einzug;
      zeilenanfang = true;
    }
    if (!zeilenanfang) {
      s += ' ';
      ++spalte;
    }
    s += wort;
    spalte += spalten(wort);
    zeilenanfang = false;
  }
  return s;
}

// Every value option keeps all its occurrences; the last one counts, as usual on command lines.
po::options_description beschreibung() {
  po::options_description d;
  d.add_options()
      ("ziel", po::value<std::vector<std::string>>())
      ("hdr", po::value<std::vector<std::string>>())
      ("groesse", po::value<std::vector<std::string>>())
      ("qualitaet", po::value<std::vector<std::string>>())
      ("schaerfen", po::value<std::vector<std::string>>())
      ("kein-exif", po::bool_switch())
      ("keine-objektivkorrektur", po::bool_switch())
      ("ueberspringen", po::bool_switch())
      ("fehlerstatus", po::bool_switch())
      ("fenster", po::bool_switch())
      ("version", po::bool_switch())
      ("help,h", po::bool_switch())
      ("dateien", po::value<std::vector<std::string>>());
  return d;
}

// The names of the values, as the usage line shows them ("{neutral,brillant,ultrahdr}") and as
// an error message lists them ("'neutral', 'brillant', 'ultrahdr'").
template <class Modus, std::size_t N>
std::string namen(const std::array<std::pair<Modus, std::string_view>, N>& modi, bool in_klammern) {
  std::vector<std::string_view> liste;
  for (const auto& [wert, name] : modi) liste.push_back(name);
  return in_klammern ? fmt::format("{{{}}}", fmt::join(liste, ",")) : fmt::format("'{}'", fmt::join(liste, "', '"));
}

std::string letzter(const po::variables_map& vm, const char* name) {
  return vm[name].as<std::vector<std::string>>().back();
}

template <class Modus, std::size_t N>
Modus auswahl(const po::variables_map& vm, const char* name,
              const std::array<std::pair<Modus, std::string_view>, N>& modi, Modus standard) {
  if (!vm.count(name)) return standard;
  const std::string wert = letzter(vm, name);
  const std::optional<Modus> m = modus_aus(modi, wert);
  if (!m)
    throw Aufruffehler(T("cli_auswahl", fmt::arg("o", std::string("--") + name),
                         fmt::arg("w", wert), fmt::arg("m", namen(modi, false))));
  return *m;
}

template <typename Zahl>
Zahl zahl(const po::variables_map& vm, const char* name, Zahl standard) {
  if (!vm.count(name)) return standard;
  const std::string wert = letzter(vm, name);
  // A decimal comma as Germans write it ("0,3") means the point.
  std::string zahl_text = wert;
  if constexpr (std::is_floating_point_v<Zahl>)
    if (std::count(zahl_text.begin(), zahl_text.end(), ',') == 1 && zahl_text.find('.') == std::string::npos)
      std::replace(zahl_text.begin(), zahl_text.end(), ',', '.');
  Zahl z{};
  const char* anfang = zahl_text.data();
  const char* ende = zahl_text.data() + zahl_text.size();
  if (!wert.empty() && *anfang == '+') ++anfang;
  const auto [stelle, fehler] = std::from_chars(anfang, ende, z);
  bool gut = fehler == std::errc() && stelle == ende && anfang != ende;
  if constexpr (std::is_floating_point_v<Zahl>) gut = gut && std::isfinite(z);
  if (!gut)
    throw Aufruffehler(T(std::is_integral_v<Zahl> ? "cli_keine_ganzzahl" : "cli_keine_zahl",
                         fmt::arg("o", std::string("--") + name), fmt::arg("w", wert)));
  return z;
}

// The option name a token stands for, for the messages ("--qual=5" → "--qual").
std::string optionsname(const std::string& token) { return token.substr(0, token.find('=')); }

}  // namespace

std::vector<std::string> sprache_waehlen(std::vector<std::string> argumente) {
  // "--e" and "--d" are unique prefixes, as with every other option; the last switch counts.
  std::string gewaehlt;
  std::erase_if(argumente, [&](const std::string& a) {
    if (a == "--en" || a == "--e") gewaehlt = "en";
    else if (a == "--de" || a == "--d") gewaehlt = "de";
    else return false;
    return true;
  });
  set_sprache(gewaehlt.empty() ? _os_sprache() : gewaehlt);
  return argumente;
}

std::filesystem::path standard_ziel() { return bilder_ordner() / "NEF_4K"; }

Kommandozeile kommandozeile_lesen(const std::vector<std::string>& argumente) {
#if defined(_WIN32)
  // "/?" is how Windows programs are asked for their help.
  if (std::find(argumente.begin(), argumente.end(), "/?") != argumente.end()) {
    Kommandozeile k;
    k.hilfe = true;
    return k;
  }
#endif
  const po::options_description d = beschreibung();
  po::positional_options_description positionen;
  positionen.add("dateien", -1);

  po::parsed_options gelesen(&d);
  try {
    gelesen = po::command_line_parser(argumente)
                  .options(d)
                  .positional(positionen)
                  .style(po::command_line_style::default_style)
                  .run();
  } catch (const po::unknown_option& e) {
    throw Aufruffehler(T("cli_unbekannt", fmt::arg("a", e.get_option_name())));
  } catch (const po::ambiguous_option& e) {
    std::string passend;
    for (const auto& a : e.alternatives()) passend += (passend.empty() ? "--" : ", --") + a;
    throw Aufruffehler(T("cli_mehrdeutig", fmt::arg("o", optionsname(e.get_option_name())),
                         fmt::arg("m", passend)));
  } catch (const po::invalid_command_line_syntax& e) {
    throw Aufruffehler(T("cli_wert_fehlt", fmt::arg("o", optionsname(e.get_option_name()))));
  } catch (const po::error& e) {
    throw Aufruffehler(e.what());
  }

  // The file arguments stand together: one that follows an option which itself follows earlier
  // file arguments is not taken.
  bool in_gruppe = false, nach_gruppe = false;
  std::vector<std::string> verirrt;
  for (const auto& o : gelesen.options) {
    const bool datei = o.position_key >= 0;
    if (datei && nach_gruppe) verirrt.insert(verirrt.end(), o.value.begin(), o.value.end());
    else if (datei) in_gruppe = true;
    else if (in_gruppe) nach_gruppe = true;
    if (!datei && o.string_key == "dateien")  // "--dateien x" is no option of ours
      throw Aufruffehler(T("cli_unbekannt", fmt::arg("a", o.original_tokens.front())));
  }
  if (!verirrt.empty()) {
    std::string a;
    for (const auto& v : verirrt) a += (a.empty() ? "" : " ") + v;
    throw Aufruffehler(T("cli_unbekannt", fmt::arg("a", a)));
  }

  // A switch given twice ("-h -h", "-hh", "--kein-exif --kein-exif") means it once.
  std::erase_if(gelesen.options, [gesehen = std::set<std::string>()](const po::option& o) mutable {
    static const std::set<std::string> SCHALTER = {"help", "kein-exif", "keine-objektivkorrektur", "ueberspringen",
                                                   "fehlerstatus", "fenster", "version"};
    const bool schalter = SCHALTER.count(o.string_key) > 0;
    return schalter && !gesehen.insert(o.string_key).second;
  });
  po::variables_map vm;
  try {
    po::store(gelesen, vm);
  } catch (const po::error& e) {
    throw Aufruffehler(e.what());
  }
  Kommandozeile k;
  k.hilfe = vm["help"].as<bool>();
  if (vm.count("dateien")) k.dateien = vm["dateien"].as<std::vector<std::string>>();
#if defined(_WIN32)
  k.dateien = platzhalter_erweitern(k.dateien);  // cmd.exe leaves "*.NEF" to the program
#endif
  if (vm.count("ziel") && letzter(vm, "ziel").empty())
    throw Aufruffehler(T("cli_leer", fmt::arg("o", std::string("--ziel"))));
  k.ziel = vm.count("ziel") ? utf8_pfad(letzter(vm, "ziel")) : standard_ziel();
  const Optionen standard;
  k.optionen.hdr_modus = auswahl(vm, "hdr", HDR_MODI, standard.hdr_modus);
  k.optionen.groessen_modus = auswahl(vm, "groesse", GROESSEN_MODI, standard.groessen_modus);
  k.optionen.qualitaet = zahl<int>(vm, "qualitaet", JPEG_QUALITAET.standard);
  k.optionen.schaerfen = zahl<double>(vm, "schaerfen", SCHAERFE.standard);
  // Values outside what the options mean are refused, not taken as something else.
  auto im_bereich = [&](const char* name, auto wert, const auto& bereich) {
    if (!bereich.enthaelt(wert))
      throw Aufruffehler(T("cli_bereich", fmt::arg("o", std::string("--") + name), fmt::arg("w", letzter(vm, name)),
                           fmt::arg("min", bereich.min), fmt::arg("max", bereich.max)));
  };
  im_bereich("qualitaet", k.optionen.qualitaet, JPEG_QUALITAET);
  im_bereich("schaerfen", k.optionen.schaerfen, SCHAERFE);
  k.optionen.exif = !vm["kein-exif"].as<bool>();
  k.optionen.objektivkorrektur = !vm["keine-objektivkorrektur"].as<bool>();
  k.optionen.ueberspringen = vm["ueberspringen"].as<bool>();
  k.fehlerstatus = vm["fehlerstatus"].as<bool>();
  k.fenster = vm["fenster"].as<bool>();
  k.version = vm["version"].as<bool>();
  return k;
}

std::string version_text() { return "Quorvel " + std::string(PRODUKT_VERSION); }

namespace {

std::string nutzung_zeile() {
  return T("cli_aufruf") + " quorvel [-h] [--ziel ZIEL] [--hdr " + namen(HDR_MODI, true) + "] [--groesse " +
         namen(GROESSEN_MODI, true) + "] [--qualitaet QUALITAET] [--schaerfen SCHAERFEN]"
         " [--kein-exif] [--keine-objektivkorrektur] [--ueberspringen] [--fehlerstatus] [--fenster] [--version] [--en] [--de]"
         " [--selbsttest] [dateien ...]";
}

}  // namespace

std::string nutzung() {
  // Wrapped for an 80-column console, the groups lined up under the first.
  const std::string anfang = T("cli_aufruf") + " quorvel ";
  return anfang + umbrochen(nutzung_zeile().substr(anfang.size()), spalten(anfang), spalten(anfang));
}

std::vector<std::pair<std::string, std::string>> optionen_hilfe(const std::string& ziel_anzeige) {
  // What each option does, its values and its default.
  return {
      {"-h, --help", T("hilfe_help")},
      {"--ziel ZIEL", T("hilfe_ziel", fmt::arg("std", ziel_anzeige.empty() ? pfad_utf8(standard_ziel()) : ziel_anzeige))},
      {"--hdr " + namen(HDR_MODI, true), T("hilfe_hdr")},
      {"--groesse " + namen(GROESSEN_MODI, true), T("hilfe_groesse")},
      {"--qualitaet QUALITAET", T("hilfe_qualitaet", fmt::arg("min", JPEG_QUALITAET.min),
                                  fmt::arg("max", JPEG_QUALITAET.max), fmt::arg("std", JPEG_QUALITAET.standard))},
      {"--schaerfen SCHAERFEN", T("hilfe_schaerfen", fmt::arg("min", SCHAERFE.min), fmt::arg("max", SCHAERFE.max),
                                  fmt::arg("std", SCHAERFE.standard))},
      {"--kein-exif", T("hilfe_kein_exif")},
      {"--keine-objektivkorrektur", T("hilfe_keine_objektivkorrektur")},
      {"--ueberspringen", T("hilfe_ueberspringen")},
      {"--fehlerstatus", T("hilfe_fehlerstatus")},
      {"--fenster", T("hilfe_fenster")},
      {"--version", T("hilfe_version")},
      {"--en", T("hilfe_en")},
      {"--de", T("hilfe_de")},
      {"--selbsttest", T("hilfe_selbsttest")},
  };
}

std::string hilfe_text() {
  // One line for each option.
  const auto optionen = optionen_hilfe();
  std::size_t breite = 0;
  for (const auto& [name, text] : optionen) breite = std::max(breite, std::string_view(name).size());
  std::ostringstream s;
  s << nutzung() << "\n\n"
    << "NEF -> JPG, optimiert für 3840x2160 und HDR\n\n"
    << T("cli_positionen") << "\n"
    << fmt::format("  {:<{}}  {}\n", "dateien", breite, umbrochen(T("hilfe_dateien"), breite + 4, breite + 4))
    << "\n"
    << T("cli_optionen") << "\n";
  // The texts wrapped for an 80-column console, in a column of their own.
  for (const auto& [name, text] : optionen)
    s << fmt::format("  {:<{}}  {}\n", name, breite, umbrochen(text, breite + 4, breite + 4));
  return s.str();
}

}  // namespace quorvel
