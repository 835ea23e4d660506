#pragma once
// Notices a stage hands back to its caller (the develop layer never prints): whole lines from
// the catalogue, reported by the conversion on the console and in the window's log.

#include <string>
#include <vector>

namespace quorvel {

using Hinweise = std::vector<std::string>;

}  // namespace quorvel
