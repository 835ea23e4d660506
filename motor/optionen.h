#pragma once
// The conversion options that both front ends pass through batch to the engine, and what comes
// back for each file.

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

// One file's result, for the front ends to show as they like: nothing in it needs to be read
// back out of a line.
struct DateiErgebnis {
  Ausgang ausgang = Ausgang::fehlgeschlagen;
  std::filesystem::path eingabe;
  std::filesystem::path ausgabe;  // converted: the output written; skipped: the current one
  std::string grund;              // failed: why, in the chosen language
  bool speichermangel = false;    // failed: for want of memory (or of threads)
  std::string zeile;              // the file's final line, as the console shows it
};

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
  // After each file that was begun: its number (as above) and its result; may be empty.
  std::function<void(int, const DateiErgebnis&)> datei_fertig;
};

}  // namespace quorvel
