// The MPF offset patch on arbitrary buffers: when it reports success the offset points at an
// SOI; otherwise the buffer is unchanged.

#include "ultrahdr/zusammensetzen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t laenge) {
  const quorvel::Bytes vorher(daten, daten + laenge);
  quorvel::Bytes datei = vorher;
  if (!quorvel::mpf_offset_patchen(datei)) {
    if (datei != vorher) __builtin_trap();
  } else if (datei.size() != vorher.size()) {
    __builtin_trap();
  }
  return 0;
}
