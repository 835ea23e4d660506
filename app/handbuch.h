#pragma once
// The manual page, made from the same option declarations as --help.

#include <string>

namespace quorvel {

// quorvel(1) in roff with the man macros, in the current language.
std::string handbuch();

}  // namespace quorvel
