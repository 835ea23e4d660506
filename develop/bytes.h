#pragma once
// A buffer of bytes: encoded JPEGs, profiles, segments.

#include <cstdint>
#include <vector>

namespace quorvel {

using Bytes = std::vector<std::uint8_t>;

}  // namespace quorvel
