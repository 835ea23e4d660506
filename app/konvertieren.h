#pragma once
// The batch driver and the conversion of one raw file into its JPEG.

#include "app/optionen.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// Converts the paths with a .nef or .nrw extension (any case) one after another into
// ziel_ordner; one final message per converted path, in order. Never throws for a file.
std::vector<std::string> batch(const std::vector<std::string>& pfade,
                               const std::filesystem::path& ziel_ordner, const Optionen& optionen);

// Converts one raw file: (written output path, final message), or (nothing, the pl_fehler
// message) when any stage fails, with no output file. Never throws.
std::pair<std::optional<std::filesystem::path>, std::string> konvertieren(
    const std::filesystem::path& nef_pfad, const std::filesystem::path& ziel_ordner,
    const Optionen& optionen);

// Whether the path's extension, lower-cased, is ".nef" or ".nrw".
bool ist_raw(const std::filesystem::path& pfad);

// The output file name for an input: its stem followed by "_uhdr.jpg" or "_4k.jpg".
std::filesystem::path ausgabe_name(const std::filesystem::path& nef_pfad,
                                   const std::string& hdr_modus);

}  // namespace quorvel
