#pragma once
// The sRGB profile embedded in every output, made by Little CMS.

#include "develop/bytes.h"

#include <optional>

namespace quorvel {

// An sRGB ICC profile with a fixed creation date (the same bytes on every run), or nothing
// when it cannot be made. Never fails.
std::optional<Bytes> _srgb_icc() noexcept;

}  // namespace quorvel
