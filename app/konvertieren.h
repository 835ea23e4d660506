#pragma once
// The batch driver and the conversion of one raw file into its JPEG.

#include "motor/optionen.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// The raw files directly inside ordner (".nef"/".nrw" in any case), full paths sorted by their
// character codes.
// With fehler given, it says why the folder could not be read (and nothing is found).
std::vector<std::string> raw_dateien_im_ordner(const std::string& ordner, std::error_code* fehler = nullptr);

// Converts the paths with a .nef or .nrw extension (any case) one after another into
// ziel_ordner, a folder standing for the raw files directly in it; one final message per
// converted path, in order. Every other path gets its line too: one that does not exist fails
// as a raw file would, any other is skipped with the reason. Never throws for a file. An
// output name that an earlier file of the same batch has written gets a counter before its
// extension ("DSC_0001_4k-2.jpg"); outputs of earlier runs are replaced. With
// optionen.ueberspringen, a file whose output exists and is not older than it is skipped; when
// optionen.stopp is set, no further file is begun. Before each file a counter line
// "[3/120] NAME" (on the console with the prefix).
struct BatchErgebnis {
  std::vector<std::string> meldungen;  // one final message per file begun, in order
  int konvertiert = 0, fehler = 0, uebersprungen = 0;
  int nicht_raw = 0;  // arguments skipped as no raw file (or a folder without any), in uebersprungen too
  int nicht_begonnen = 0;                    // files left when the run was stopped
  std::vector<std::string> fehlgeschlagen;  // the failed files' names, as shown
};
BatchErgebnis batch(const std::vector<std::string>& pfade, const std::filesystem::path& ziel_ordner,
                    const Optionen& optionen);
// The same with `bahnen` files converted at once on lanes of their own (1: one after another
// with the next decode beside; 0: as many as the machine's cores and memory suit, which batch
// takes): for the tests, which compare both ways on any machine.
BatchErgebnis _batch(const std::vector<std::string>& pfade, const std::filesystem::path& ziel_ordner,
                     const Optionen& optionen, std::size_t bahnen);

// The summary line: "12 konvertiert, 1 Fehler" (", 3 uebersprungen" when files were skipped).
std::string zusammenfassung(const BatchErgebnis& ergebnis);
// The same with where the outputs went: "12 konvertiert, 1 Fehler → C:\Users\…\NEF_4K" (the
// folder absolute, with the system's separators).
std::string zusammenfassung(const BatchErgebnis& ergebnis, const std::filesystem::path& ziel_ordner);

// Converts one raw file into ziel_ordner / name (by default ausgabe_name): (written output
// path, final message), or (nothing, the pl_fehler message) when any stage fails, with no
// output file. Never throws.
std::pair<std::optional<std::filesystem::path>, std::string> konvertieren(
    const std::filesystem::path& nef_pfad, const std::filesystem::path& ziel_ordner,
    const Optionen& optionen, const std::filesystem::path& name = {});

// Runs f on a thread of its own (the window's run), started as every thread of the program is:
// one at a time. Throws std::system_error when the system has no thread to give.
std::jthread im_hintergrund(std::function<void()> f);

// The raw decoder's version, "major.minor.patch" (the self-test shows it). Throws when the
// decoder cannot be asked.
std::string decoder_version();

// lensfun's version and how many lenses the program's lens data know, for the self-test
// (fixed German): "lensfun 0.3.3, 659 Objektive", or "…, keine Objektivdaten gefunden".
std::string objektivdaten_text();

// Whether the path's extension, lower-cased, is ".nef" or ".nrw".
bool ist_raw(const std::filesystem::path& pfad);


// name with "-nummer" before its extension; name itself for 1.
std::filesystem::path ausgabe_name_nummeriert(const std::filesystem::path& name, int nummer);

// The output file name for an input: its stem followed by "_uhdr.jpg" or "_4k.jpg".
std::filesystem::path ausgabe_name(const std::filesystem::path& nef_pfad,
                                   HdrModus hdr_modus);

}  // namespace quorvel
