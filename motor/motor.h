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
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  Codebild codes;  // the picture kept as codes instead, where lin is empty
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
  // nef tried again alone, after it ran out of memory beside another file (neben_anderer) or
  // after one: what the engine kept is given back (zurueckgeben), the line says so, and the file
  // is developed and finished anew. Nothing else of the engine's may be at work.
  DateiErgebnis allein_versuchen(const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                                 const std::filesystem::path& name, const Optionen& o, bool neben_anderer);
  // A failed attempt reported: the memory message in the run's language, or the reason.
  static DateiErgebnis melden(DateiErgebnis d, const Optionen& o);
  // Gives back the memory kept for the stages, but a block an announced image waits for (at the
  // end of a file that no other file's decode follows: a file that follows takes it instead,
  // its finishing the same sizes, its decode the C library's blocks).
  void leeren() noexcept { bilder_.leeren(); }
  // Ends the decodes' waits for memory that the files being finished give back
  // (Bildspeicher::warten_beenden): for a caller about to wait for those decodes.
  void warten_beenden() noexcept { bilder_.warten_beenden(); }
  // Whether a file follows whose decode takes the C library's blocks that a decode gives back
  // (Bildspeicher::c_bloecke_halten).
  bool c_bloecke_halten(bool halten) noexcept { return bilder_.c_bloecke_halten(halten); }
  // That, the sharpening's working images, the finishing's threads and the C heap's free
  // memory, before a file is tried again alone (nothing of the engine's is at work then).
  void zurueckgeben() noexcept;

 private:
  friend class Flug;
  // The threads of one file's conversion: decoding (in a Reihe the next file's, in a Flug the
  // whole file's), sharpening and the gain map, and the sharpening's working images.
  struct Bahn {
    Helfer entwickler, schaerfer, kartograf;
    Schaerfvorrat schaerfvorrat;
  };
  // Lane b, made (with those before it) when first asked for; from the thread that runs the
  // batch only.
  Bahn& bahn(std::size_t b);
  DateiErgebnis versuchen_auf(Bahn& bahn, const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                              const std::filesystem::path& name, const Optionen& o,
                              const std::function<Entwicklung()>& entwicklung);
  // daneben: another file of this engine may be finished meanwhile in an image of this file's
  // size (the next decode of a Reihe).
  Entwicklung entwickeln_hier(const std::filesystem::path& nef, const Optionen& o, bool daneben) noexcept;
  std::filesystem::path umwandeln(Bahn& bahn, const std::filesystem::path& ziel_ordner, const std::filesystem::path& name,
                                  const Optionen& o, std::string& meldung, Entwicklung e);
  void objektivdaten_vorladen(const std::filesystem::path& ordner);

  Schreiber schreiben_;
  std::filesystem::path objektivdaten_;
  const std::size_t bloecke_, bytes_;  // what the store keeps for one file in flight
  Bildspeicher bilder_;
  Bildspeicher::Einsatz einsatz_{bilder_};
  // The threads beside the one that finishes a file, each lane's own, and the one that reads
  // the lens data. Where a team may end with its thread (OPENMP_TEAM_DARF_ENDEN), the
  // finishing's threads end before a file is tried again alone, and their OpenMP teams and
  // what those took with them; they start again when next needed, as in a run that converts
  // that file alone.
  std::deque<Bahn> bahnen_;
  Helfer objektivleser_;
};

// A batch's files converted one after another: while one file is finished, the next one is
// decoded on the engine's decode thread, so that the decoder's single-threaded parts and the
// stages fill each other's idle core. Never more than two files in memory, never two decodes
// at once. A file that runs out of memory beside the next decode, or after another file, is
// tried again alone, with what the files before kept given back.
class Reihe {
 public:
  // The calling thread finishes the files: its OpenMP team is started first, before any
  // thread of the batch's own. voraus: the memory holds a third file (see umwandeln).
  Reihe(Motor& motor, const Optionen& optionen, bool voraus = false)
      : motor_(motor), o_(optionen), voraus_(voraus) {
    openmp_vorbereiten();
  }
  ~Reihe();  // waits for the decodes still under way
  Reihe(const Reihe&) = delete;
  Reihe& operator=(const Reihe&) = delete;

  // Begins the decode of the file to be converted next (none when empty), after the decodes
  // under way; daneben: beside another file's finishing.
  void vorab(const std::filesystem::path& nef, bool daneben = false);
  // Converts nef into ziel_ordner / name, its failure reported. naechste: the file that comes
  // after it if that one will be developed (else empty); its decode begins once this file's
  // is done. With voraus, danach (the file after naechste, if developed) is decoded next, as
  // soon as naechste's decode is done: the decoding thread then does not wait for this file's
  // last serial stages. Never throws.
  DateiErgebnis umwandeln(const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                          const std::filesystem::path& name, const std::filesystem::path& naechste,
                          const std::filesystem::path& danach = {});
  // nef is not converted after all: what was decoded for it goes, and naechste's decode
  // begins.
  void auslassen(const std::filesystem::path& nef, const std::filesystem::path& naechste);

 private:
  struct Vorab {
    std::future<Entwicklung> entwicklung;
    std::filesystem::path fuer;
    bool daneben = false;  // begun beside another file's finishing
  };
  std::optional<std::future<Entwicklung>> nehmen(const std::filesystem::path& nef);
  // Waits for every decode under way and drops it.
  void verwerfen() noexcept;
  bool gestoppt() const { return o_.stopp && o_.stopp->load(); }

  Motor& motor_;
  const Optionen& o_;
  bool voraus_;
  std::deque<Vorab> vorab_;    // the decodes under way, for the files in their order
  bool nach_anderer_ = false;  // a file was converted (or tried) before
};

// Several files of a batch in flight at once, each converted whole (decoded and finished) on a
// lane of its own, so that one file's serial stages (the decode's stream, the JPEG encoder, the
// writing) leave no core idle: what the files say, their results and their outputs are given
// out in the batch's order, by the thread that runs the batch, as from one file after
// another. The files in flight are kept within a memory budget by their estimated peaks; one
// file may always begin. A file that runs out of memory while others were in flight, or after
// another, is tried again alone once every other file in flight has ended and what they kept is
// given back; the lanes are one fewer from then on.
class Flug {
 public:
  // ankuendigen(nr): what comes before file nr's own lines, given out when its turn comes.
  Flug(Motor& motor, const Optionen& optionen, std::size_t bahnen, std::size_t budget,
       std::function<void(std::size_t)> ankuendigen);
  ~Flug();  // waits for the files in flight
  Flug(const Flug&) = delete;

  // How many lanes a batch of this many files gets on this machine's cores within the budget,
  // bedarf giving the first file's need (1: a Reihe serves it, with the next file's decode beside);
  // the memory a file in flight needs at its peak, from its TIFF structure; and the budget for
  // all of them: half the memory the system has available now.
  static std::size_t bahnen(std::size_t dateien, std::size_t budget, const std::function<std::size_t()>& bedarf);
  static std::size_t bedarf(const std::filesystem::path& nef);
  static std::size_t budget();
  Flug& operator=(const Flug&) = delete;

  // Whether a file whose conversion needs about `bedarf` bytes at its peak may begin now.
  bool frei(std::size_t bedarf) const;
  // Begins converting nef into ziel_ordner / name on a free lane (see frei).
  void beginnen(std::size_t nr, const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                const std::filesystem::path& name, std::size_t bedarf);
  // A file whose result the batch's thread has at once (skipped, or failed before it began):
  // f gives it, and its lines wait for its turn.
  void eintragen(std::size_t nr, const std::function<DateiErgebnis()>& f);
  // Gives out the lines of the file whose turn it is, as they come, and returns its number and
  // result (a failure reported) once it is done; with bei_ende, nothing as soon as another
  // file in flight ends first (so that the next may begin). Nothing as well when no file waits
  // for its turn.
  std::optional<std::pair<std::size_t, DateiErgebnis>> weiter(bool bei_ende);

  // One line of a file's, as the console and the window's log get it.
  struct Zeile {
    std::string konsole;
    std::optional<std::string> fenster;
  };

 private:
  struct Eintrag;
  bool gestoppt() const { return o_.stopp && o_.stopp->load(); }
  std::size_t laufend() const;  // lanes at work, under the lock

  Motor& motor_;
  const Optionen& o_;
  std::size_t bahnen_;
  const std::size_t budget_;
  std::function<void(std::size_t)> ankuendigen_;
  bool c_halten_vorher_ = true;  // whether the store kept LibRaw's images before the lanes
  mutable std::mutex sperre_;
  std::condition_variable geweckt_;
  std::deque<std::unique_ptr<Eintrag>> eintraege_;  // in the batch's order
  std::vector<bool> bahn_belegt_;
  std::size_t belegt_bytes_ = 0;
  std::size_t beendet_ = 0;           // files in flight that have ended
  mutable std::size_t gesehen_ = 0;   // of those, when frei was last asked (for bei_ende)
  bool angekuendigt_ = false;      // the first entry's announcement is out
  bool nach_anderer_ = false;      // a file was converted (or tried) before
};

}  // namespace quorvel
