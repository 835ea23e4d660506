#pragma once
// The conversion options that both front ends pass through batch to konvertieren.

#include "develop/einstellungen.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {

inline constexpr int JPEG_QUALITAET_STANDARD = JPEG_QUALITAET.standard;

// What became of one file of a batch.
enum class Ausgang { konvertiert, fehlgeschlagen, uebersprungen };

struct Optionen {
  HdrModus hdr_modus = HdrModus::brillant;
  GroessenModus groessen_modus = GroessenModus::tv;
  int qualitaet = JPEG_QUALITAET_STANDARD;  // as requested; the encoder clamps to its range
  double schaerfen = SCHAERFE.standard;     // sharpening strength; ≤ 0 switches it off
  bool exif = true;                    // copy EXIF from the raw file
  bool objektivkorrektur = true;       // correct the lens where the lens data know it
  // The lens data's folder; empty: the program's own (objektivdaten_ordner).
  std::filesystem::path objektivdaten;
  bool ueberspringen = false;          // skip files whose output exists and is not older
  std::function<void(const std::string&)> progress;  // the window's log; empty on the console
  std::shared_ptr<const std::atomic<bool>> stopp;    // set: begin no further file
  // Before each file: its number (from 1), the number of files and its name; may be empty.
  std::function<void(int, int, const std::string&)> datei_beginnt;
  // After each file that was begun: its number (as above), what became of it and its result
  // line (the output's line, the failure or the skip); may be empty.
  std::function<void(int, Ausgang, const std::string&)> datei_fertig;
};

}  // namespace quorvel
