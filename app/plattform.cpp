#include "app/plattform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorvel {

namespace {

// The language part of a POSIX locale name such as "de_AT.UTF-8"; empty for none or C/POSIX.
std::string sprache_aus_locale(std::string_view name) {
  if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) return {};
  return std::string(name.substr(0, name.find_first_of("_.@")));
}

std::string fehlertext(int nummer) { return std::system_category().message(nummer); }

int datei_sichern(std::FILE* f) {
#if defined(_WIN32)
  return _commit(_fileno(f));
#else
  return fsync(fileno(f));
#endif
}

}  // namespace

std::string _os_sprache() noexcept {
  try {
#if defined(_WIN32)
    const LANGID id = GetUserDefaultUILanguage();
    return (id & 0xFF) == LANG_GERMAN ? "de" : "en";
#else
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* wert = std::getenv(variable);
      if (!wert || !*wert) continue;
      const std::string sprache = sprache_aus_locale(wert);
      if (sprache.empty()) return "de";
      return sprache == "de" ? "de" : "en";
    }
    return "de";
#endif
  } catch (...) {
    return "de";
  }
}

std::filesystem::path heim_ordner() {
#if defined(_WIN32)
  const char* heim = std::getenv("USERPROFILE");
#else
  const char* heim = std::getenv("HOME");
#endif
  if (heim && *heim) return std::filesystem::path(heim);
  return std::filesystem::current_path();
}

std::filesystem::path programm_ordner() {
  std::error_code fehler;
#if defined(_WIN32)
  wchar_t puffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, puffer, 32768);
  if (n == 0 || n >= 32768) return {};
  const auto datei = std::filesystem::canonical(std::filesystem::path(puffer), fehler);
#else
  const auto datei = std::filesystem::canonical("/proc/self/exe", fehler);
#endif
  if (fehler) return {};
  return datei.parent_path();
}

bool anzeige_vorhanden(bool sichtbar) {
  const char* plattform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view gewaehlt = plattform ? plattform : "";
  if (gewaehlt == "offscreen" || gewaehlt == "minimal") return !sichtbar;
  if (!gewaehlt.empty() && !sichtbar) return true;
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* wert = std::getenv(variable);
    if (wert && *wert) return true;
  }
  return false;
#endif
}

void speicher_einrichten(char** argv) noexcept {
#if defined(__linux__) && defined(__GLIBC__)
  const char* alt = std::getenv("GLIBC_TUNABLES");
  const std::string_view bisher = alt ? alt : "";
  if (bisher.find("glibc.malloc.hugetlb") != std::string_view::npos) return;  // set already
  try {
    const std::string neu = bisher.empty() ? std::string("glibc.malloc.hugetlb=1")
                                           : std::string(bisher) + ":glibc.malloc.hugetlb=1";
    if (setenv("GLIBC_TUNABLES", neu.c_str(), 1) != 0) return;
  } catch (...) {
    return;
  }
  execv("/proc/self/exe", argv);
  // The restart failed: carry on with the ordinary heap.
#else
  (void)argv;
#endif
}

std::mutex& schreib_sperre() {
  static std::mutex sperre;
  return sperre;
}

void datei_atomar_schreiben(const std::filesystem::path& ziel,
                            std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> gesperrt(schreib_sperre());
  std::random_device zufall;
  // A short name of its own, so that a final name near the length limit still has its
  // temporary twin.
  const std::filesystem::path temp =
      ziel.parent_path() / (".quorvel-" + std::to_string(zufall() % 1000000000u) + ".tmp");
#if defined(_WIN32)
  std::FILE* f = _wfopen(temp.c_str(), L"wbx");
#else
  std::FILE* f = std::fopen(temp.c_str(), "wbx");
#endif
  if (!f) throw std::runtime_error(ziel.string() + ": " + fehlertext(errno));
  // errno names the cause; EIO stands in where a call failed without setting it.
  auto ursache = [] { return errno != 0 ? errno : EIO; };
  int fehler = 0;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fehler = ursache();
  if (!fehler && std::fflush(f) != 0) fehler = ursache();
  if (!fehler && datei_sichern(f) != 0) fehler = ursache();
  if (std::fclose(f) != 0 && !fehler) fehler = ursache();
  std::error_code ec;
  if (fehler) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error(ziel.string() + ": " + fehlertext(fehler));
  }
  std::filesystem::rename(temp, ziel, ec);
  if (ec) {
    std::error_code egal;
    std::filesystem::remove(temp, egal);
    throw std::runtime_error(ziel.string() + ": " + ec.message());
  }
}

}  // namespace quorvel
