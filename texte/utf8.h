#pragma once
// File names inside the program are UTF-8; std::filesystem::path converts at the boundary. On
// Windows, path(std::string) and path::string() would use the ANSI code page instead, which
// cannot hold most names ("Grüße", "東京").

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// The path named by UTF-8 text.
inline std::filesystem::path utf8_pfad(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The path's name as UTF-8 text.
inline std::string pfad_utf8(const std::filesystem::path& pfad) {
  const std::u8string s = pfad.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace quorvel
