// The command line: any argument list is either parsed or refused with a usage error.

#include "app/kommandozeile.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t laenge) {
  std::vector<std::string> argumente(1);
  for (std::size_t i = 0; i < laenge; ++i) {
    if (daten[i] == 0) argumente.emplace_back();
    else argumente.back().push_back(static_cast<char>(daten[i]));
  }
  try {
    const auto k = quorvel::kommandozeile_lesen(quorvel::sprache_waehlen(argumente));
    if (name(k.optionen.hdr_modus).empty() || name(k.optionen.groessen_modus).empty())
      __builtin_trap();
  } catch (const quorvel::Aufruffehler&) {
  }
  return 0;
}
