#pragma once
// The preview a camera embeds in its raw file, for showing the photograph before it is
// developed.

#include "develop/bilder.h"

#include <filesystem>

namespace quorvel {

// The raw file's embedded preview (the camera's JPEG, or the small uncompressed picture older
// bodies write), upright as the developed picture will be, reduced so that its longer side is
// at most kante (never enlarged). An empty picture (width 0) when the file has no preview that
// can be read, whatever the reason: a missing preview is no fault of the file.
Srgb8Bild vorschau_laden(const std::filesystem::path& pfad, int kante) noexcept;

}  // namespace quorvel
