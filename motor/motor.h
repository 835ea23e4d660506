#pragma once
// The conversion's engine: it owns the helper threads and offers a file's two steps, developing
// the raw file and finishing the developed picture into its output; Reihe converts a batch's
// files one after another with the next file's decode beside.

#include "develop/ausgabe/schaerfen.h"
#include "develop/bilder.h"
#include "develop/bytes.h"
#include "develop/hinweise.h"
#include "develop/metadaten/metadaten.h"
#include "motor/faeden.h"
#include "motor/optionen.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace quorvel {

// A stage report: on the console with the prefix, in the window's log without.
void melde(const Optionen& optionen, const std::string& text);
// A file's name as the lines show it, control characters escaped.
std::string dateiname(const std::filesystem::path& pfad);
// A failed file's result: the reason and its line, reported.
DateiErgebnis gescheitert(const std::filesystem::path& nef_pfad, std::string grund, const Optionen& optionen);

// A raw file developed (or the failure of that), ready to be finished.
struct Entwicklung {
  LinearBild lin;
  NefMetadaten metadaten;
  Hinweise hinweise;
  std::exception_ptr fehler;
  std::chrono::steady_clock::time_point start;
};

// The engine of the conversions: the threads beside the one that finishes a file, each started
// with its first task and kept for the engine's life, so that their OpenMP teams are started
// once and not again for every file, when memory may already be short; and the store that the
// stages' images come from, in place for the engine's life, so that the memory one file's stage
// gives up serves the next stage and the next file.
class Motor {
 public:
  // Writes an output file whole or not at all.
  using Schreiber = std::function<void(const std::filesystem::path&, const Bytes&)>;
  // objektivdaten: the lens data used where the options name none. The store keeps at most
  // bloecke freed blocks of at most bytes in all (see Bildspeicher). Only one engine at a time;
  // every image of its conversions is gone before it goes.
  Motor(Schreiber schreiben, std::filesystem::path objektivdaten, std::size_t bloecke = 4,
        std::size_t bytes = std::size_t{1} << 30);
  Motor(const Motor&) = delete;
  Motor& operator=(const Motor&) = delete;

  // Develops the raw file on the decode thread; the result comes when asked for.
  std::future<Entwicklung> entwickeln(const std::filesystem::path& nef, const Optionen& o);
  // Its stage lines, then the finishing into ziel_ordner / name. A failure comes back with its
  // reason, not yet reported (melden does). Never throws.
  DateiErgebnis versuchen(const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                          const std::filesystem::path& name, const Optionen& o,
                          const std::function<Entwicklung()>& entwicklung);
  // A failed attempt reported: the memory message in the run's language, or the reason.
  static DateiErgebnis melden(DateiErgebnis d, const Optionen& o);
  // Gives back the memory kept for the stages (at the end of a file, so that nothing kept meets
  // the next file's decode, but a block an announced image waits for).
  void leeren() noexcept { bilder_.leeren(); }
  // That, the sharpening's working images, the finishing's threads and the C heap's free
  // memory, before a file is tried again alone (nothing of the engine's is at work then).
  void zurueckgeben() noexcept;

 private:
  Entwicklung entwickeln_hier(const std::filesystem::path& nef, const Optionen& o) noexcept;
  std::filesystem::path umwandeln(const std::filesystem::path& ziel_ordner, const std::filesystem::path& name,
                                  const Optionen& o, std::string& meldung, Entwicklung e);
  void objektivdaten_vorladen(const std::filesystem::path& ordner);

  Schreiber schreiben_;
  std::filesystem::path objektivdaten_;
  Bildspeicher bilder_;
  Bildspeicher::Einsatz einsatz_{bilder_};
  Schaerfvorrat schaerfvorrat_;  // for the sharpening's thread
  // The threads beside the one that finishes a file: decoding (the next file), sharpening,
  // the gain map, and reading the lens data. Where a team may end with its thread
  // (OPENMP_TEAM_DARF_ENDEN), the finishing's two end before a file is tried again alone, and
  // their OpenMP teams and what those took with them; they start again when next needed, as in
  // a run that converts that file alone.
  Helfer entwickler_, schaerfer_, kartograf_, objektivleser_;
};

// A batch's files converted one after another: while one file is finished, the next one is
// decoded on the engine's decode thread, so that the decoder's single-threaded parts and the
// stages fill each other's idle core. Never more than two files in memory, never two decodes
// at once. A file that runs out of memory beside the next decode, or after another file, is
// tried again alone, with what the files before kept given back.
class Reihe {
 public:
  // The calling thread finishes the files: its OpenMP team is started first, before any
  // thread of the batch's own.
  Reihe(Motor& motor, const Optionen& optionen) : motor_(motor), o_(optionen) { openmp_vorbereiten(); }
  ~Reihe();  // waits for a decode still under way
  Reihe(const Reihe&) = delete;
  Reihe& operator=(const Reihe&) = delete;

  // Begins the decode of the file to be converted next (none when empty); daneben: beside
  // another file's finishing.
  void vorab(const std::filesystem::path& nef, bool daneben = false);
  // Converts nef into ziel_ordner / name, its failure reported. naechste: the file that comes
  // after it if that one will be developed (else empty); its decode begins once this file's
  // is done. Never throws.
  DateiErgebnis umwandeln(const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                          const std::filesystem::path& name, const std::filesystem::path& naechste);
  // nef is not converted after all: what was decoded for it goes, and naechste's decode
  // begins.
  void auslassen(const std::filesystem::path& nef, const std::filesystem::path& naechste);

 private:
  std::optional<std::future<Entwicklung>> nehmen(const std::filesystem::path& nef);
  bool gestoppt() const { return o_.stopp && o_.stopp->load(); }

  Motor& motor_;
  const Optionen& o_;
  std::future<Entwicklung> naechste_;
  std::filesystem::path naechste_fuer_;
  bool naechste_daneben_ = false;  // begun beside another file's finishing
  bool nach_anderer_ = false;      // a file was converted (or tried) before
};

}  // namespace quorvel
