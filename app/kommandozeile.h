#pragma once
// The command line: language switches, options, file arguments and help.

#include "motor/optionen.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// A usage error: the program ends with the usage on standard error and status 2.
struct Aufruffehler : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Kommandozeile {
  std::vector<std::string> dateien;  // one unbroken group, in the given order
  std::filesystem::path ziel;        // target folder
  Optionen optionen;
  bool hilfe = false;                // -h/--help: print hilfe_text() and end with status 0
  bool version = false;              // --version: print version_text() and end with status 0
  bool fehlerstatus = false;         // --fehlerstatus: status 1 when a file failed
  bool fenster = false;              // --fenster: the window, with the files chosen
};

// Chooses the language from the switches "--en" and "--de" (or "--e", "--d"): the last one
// given counts, all of them are removed; without any, the system's language. Returns the
// arguments that remain.
std::vector<std::string> sprache_waehlen(std::vector<std::string> argumente);

// Parses the arguments after the language switches were removed. Long options may be
// abbreviated to any unique prefix. On Windows "/?" asks for the help and wildcards in the
// file arguments are expanded. Throws Aufruffehler.
Kommandozeile kommandozeile_lesen(const std::vector<std::string>& argumente);

// The default target folder: "NEF_4K" in the user's pictures folder.
std::filesystem::path standard_ziel();

// "Quorvel 1.1": the product name and version.
std::string version_text();

// The short usage line and the full help text, wrapped for an 80-column console.
std::string nutzung();
std::string hilfe_text();
// Each option as the help and the manual page show it ("--ziel ZIEL") with what it does, its
// values and its default, in the current language; the default target as ziel_anzeige says,
// or this user's.
std::vector<std::pair<std::string, std::string>> optionen_hilfe(const std::string& ziel_anzeige = {});

}  // namespace quorvel
