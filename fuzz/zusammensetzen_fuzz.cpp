// Ultra HDR assembly of arbitrary inputs: refused, or a file whose index verifiably points at
// the gain map.

#include "ultrahdr/bytes.h"
#include "ultrahdr/zusammensetzen.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t laenge) {
  if (laenge < 2) return 0;
  const std::size_t teilung = std::min<std::size_t>(laenge - 2, (daten[0] << 8 | daten[1]));
  const quorvel::Bytes primaer(daten + 2, daten + 2 + teilung);
  const quorvel::Bytes karte(daten + 2 + teilung, daten + laenge);
  try {
    const quorvel::Bytes datei = quorvel::ultrahdr_zusammensetzen(primaer, karte, 0.0, 1.5);
    const auto mpf = quorvel::finden(datei, {"MPF\0", 4}, 0);
    if (!mpf) __builtin_trap();
    const auto groesse = quorvel::mp_eintrag_groesse(datei, *mpf + 4, 0);
    if (!groesse || *groesse >= datei.size() || datei[*groesse] != 0xFF || datei[*groesse + 1] != 0xD8)
      __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
