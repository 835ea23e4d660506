#include "app/plattform.h"

#include "texte/texte.h"
#include "texte/utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <streambuf>
#include <stdexcept>
#include <string_view>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#else
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quorvel {

namespace {

#if !defined(_WIN32)
// The language part of a POSIX locale name such as "de_AT.UTF-8"; empty for none or C/POSIX.
std::string sprache_aus_locale(std::string_view name) {
  if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) return {};
  return std::string(name.substr(0, name.find_first_of("_.@")));
}
#endif

std::string fehlertext(int nummer) { return systemtext(nummer); }

// Renames temp over ziel, replacing it; the system's words on failure, nothing on success.
std::string ersetzen(const std::filesystem::path& temp, const std::filesystem::path& ziel) {
#if defined(_WIN32)
  if (MoveFileExW(temp.c_str(), ziel.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  DWORD fehler = GetLastError();
  // Windows says "File not found" for a name longer than a folder entry may be, and only
  // "Access denied" when a folder has the output's name.
  if (ziel.filename().native().size() > 255) return fehlertext(ENAMETOOLONG);
  const DWORD art = GetFileAttributesW(ziel.c_str());
  if (art != INVALID_FILE_ATTRIBUTES && (art & FILE_ATTRIBUTE_DIRECTORY)) return fehlertext(EISDIR);
  // "Access denied" also when another program (a picture viewer) holds the old output open;
  // asking for the right to delete it tells that case apart and names it.
  if (fehler == ERROR_ACCESS_DENIED) {
    const HANDLE h = CreateFileW(ziel.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    else if (GetLastError() == ERROR_SHARING_VIOLATION) fehler = ERROR_SHARING_VIOLATION;
  }
  return windows_fehlertext(fehler);
#else
  if (std::rename(temp.c_str(), ziel.c_str()) == 0) return {};
  return fehlertext(errno);
#endif
}

int datei_sichern(std::FILE* f) {
#if defined(_WIN32)
  return _commit(_fileno(f));
#else
  return fsync(fileno(f));
#endif
}

// Temporary output files are named ".quorvel-PID-NUMBER.tmp": short, so that a final name near
// the length limit still has its twin, and with the writer's process id, so that a later run
// can tell a leftover of an ended process from a file still being written.
constexpr std::string_view TEMP_ANFANG = ".quorvel-";
constexpr std::string_view TEMP_ENDE = ".tmp";

std::uint64_t prozess_id() noexcept {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<std::uint64_t>(getpid());
#endif
}

bool prozess_laeuft(std::uint64_t pid) noexcept {
#if defined(_WIN32)
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool laeuft = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return laeuft;
#else
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// The temporary file being written, for the signal handler: a fixed buffer, since a handler
// may not allocate.
#if !defined(_WIN32)
char laufende_temp[4096];
volatile std::sig_atomic_t temp_offen = 0;

void temp_merken(const std::filesystem::path& temp) {
  const std::string& s = temp.native();
  if (s.size() >= sizeof laufende_temp) return;
  temp_offen = 0;
  std::memcpy(laufende_temp, s.c_str(), s.size() + 1);
  temp_offen = 1;
}
void temp_vergessen() { temp_offen = 0; }

extern "C" void beenden_durch_signal(int signal) {
  if (temp_offen) unlink(laufende_temp);
  // SA_RESETHAND restored the default action: the process ends as the signal demands.
  raise(signal);
}
#else
void temp_merken(const std::filesystem::path&) {}
void temp_vergessen() {}

// Runs on a thread of its own: waiting for the write lock lets the output under way be written
// and renamed (or its temporary file removed) before the process ends.
BOOL WINAPI konsole_beendet(DWORD) {
  schreib_sperre().lock();
  return FALSE;  // the default handler ends the process, with the lock held
}
#endif

// Creates a file that must not exist yet, for writing; nullptr with errno on failure.
std::FILE* neu_anlegen(const std::filesystem::path& pfad) {
#if defined(_WIN32)
  return _wfopen(pfad.c_str(), L"wbx");
#else
  return std::fopen(pfad.c_str(), "wbx");
#endif
}

std::filesystem::path temp_name(const std::filesystem::path& ordner) {
  std::random_device zufall;
  return ordner / (std::string(TEMP_ANFANG) + std::to_string(prozess_id()) + "-" +
                   std::to_string(zufall() % 1000000000u) + std::string(TEMP_ENDE));
}

#if !defined(_WIN32)
// Whether something accepts connections on a local socket (a path, or an abstract name
// beginning with '@').
bool lokaler_socket_antwortet(const std::string& name) {
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  if (name.empty() || name.size() >= sizeof adresse.sun_path) return false;
  std::memcpy(adresse.sun_path, name.data(), name.size());
  socklen_t laenge = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') adresse.sun_path[0] = '\0';
  else ++laenge;
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&adresse), laenge) == 0;
  close(s);
  return ok;
}

bool tcp_antwortet(const std::string& rechner, int port) {
  addrinfo hinweis{};
  hinweis.ai_socktype = SOCK_STREAM;
  addrinfo* liste = nullptr;
  if (getaddrinfo(rechner.c_str(), std::to_string(port).c_str(), &hinweis, &liste) != 0) return false;
  bool ok = false;
  for (addrinfo* a = liste; a && !ok; a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    ok = connect(s, a->ai_addr, a->ai_addrlen) == 0;
    close(s);
  }
  freeaddrinfo(liste);
  return ok;
}

// Whether the X server that DISPLAY names ("[host]:N[.S]", "unix:N") accepts connections.
bool x_server_antwortet(std::string_view anzeige) {
  const auto doppelpunkt = anzeige.rfind(':');
  if (doppelpunkt == std::string_view::npos) return false;
  const std::string rechner(anzeige.substr(0, doppelpunkt));
  int nummer = 0;
  const std::string_view rest = anzeige.substr(doppelpunkt + 1);
  if (std::from_chars(rest.data(), rest.data() + rest.size(), nummer).ec != std::errc()) return false;
  // A socket path of its own (as launchd gives one): let the toolkit try.
  if (!rechner.empty() && rechner.front() == '/') return true;
  if (rechner.empty() || rechner == "unix") {
    const std::string pfad = "/tmp/.X11-unix/X" + std::to_string(nummer);
    return lokaler_socket_antwortet(pfad) || lokaler_socket_antwortet("@" + pfad);
  }
  return tcp_antwortet(rechner, 6000 + nummer);
}

bool wayland_antwortet(const std::string& name) {
  if (!name.empty() && name.front() == '/') return lokaler_socket_antwortet(name);
  const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
  if (!laufzeit || !*laufzeit) return false;
  return lokaler_socket_antwortet(std::string(laufzeit) + "/" + name);
}
#endif

#if defined(_WIN32)
// Whether this process can show windows: a service's window station is invisible, and a
// session without a graphics driver (Wine without an X server) refuses to create any.
bool fenster_moeglich() {
  USEROBJECTFLAGS flags{};
  if (HWINSTA station = GetProcessWindowStation();
      station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
      !(flags.dwFlags & WSF_VISIBLE))
    return false;
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!probe) return false;
  DestroyWindow(probe);
  return true;
}
#endif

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

std::filesystem::path heim_ordner() noexcept {
  try {
#if defined(_WIN32)
    // GetEnvironmentVariableW: the C runtime's wide environment is not set up in every kind of
    // program (a window program entered through WinMain has none).
    wchar_t heim[32768];
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", heim, 32768);
    if (n > 0 && n < 32768) return std::filesystem::path(std::wstring(heim, n));
#else
    const char* heim = std::getenv("HOME");
    if (heim && *heim) return std::filesystem::path(heim);
    passwd eintrag{};
    passwd* gefunden = nullptr;
    char puffer[4096];
    if (getpwuid_r(getuid(), &eintrag, puffer, sizeof puffer, &gefunden) == 0 && gefunden &&
        gefunden->pw_dir && *gefunden->pw_dir)
      return std::filesystem::path(gefunden->pw_dir);
#endif
    std::error_code fehler;
    auto hier = std::filesystem::current_path(fehler);
    if (!fehler) return hier;
  } catch (...) {
  }
  return {};
}

std::filesystem::path bilder_ordner() noexcept {
  try {
#if defined(_WIN32)
    PWSTR ort = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &ort)) && ort && *ort) {
      std::filesystem::path bilder(ort);
      CoTaskMemFree(ort);
      return bilder;
    }
    CoTaskMemFree(ort);
#else
    // What xdg-user-dir reads: XDG_PICTURES_DIR="$HOME/Bilder" or an absolute path; the home
    // folder itself means the folder is switched off.
    const std::filesystem::path heim = heim_ordner();
    const char* konfig = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path datei =
        (konfig && *konfig == '/' ? std::filesystem::path(konfig) : heim / ".config") / "user-dirs.dirs";
    std::ifstream ein(datei);
    std::string zeile;
    std::filesystem::path gefunden;
    while (std::getline(ein, zeile)) {
      const std::string_view schluessel = "XDG_PICTURES_DIR=\"";
      const std::size_t anfang = zeile.find_first_not_of(" \t");
      if (anfang == std::string::npos || zeile.compare(anfang, schluessel.size(), schluessel) != 0) continue;
      const std::size_t wert = anfang + schluessel.size();
      const std::size_t ende = zeile.find('"', wert);
      if (ende == std::string::npos) continue;
      std::string pfad = zeile.substr(wert, ende - wert);
      std::string echt;  // backslash escapes as the shell takes them
      for (std::size_t i = 0; i < pfad.size(); ++i) echt += pfad[i] == '\\' && i + 1 < pfad.size() ? pfad[++i] : pfad[i];
      if (echt.starts_with("$HOME")) {
        const std::string rest = echt.substr(5);
        if (!rest.empty() && rest.front() != '/') continue;
        gefunden = rest.find_first_not_of('/') == std::string::npos
                       ? std::filesystem::path()
                       : heim / rest.substr(rest.find_first_not_of('/'));
      } else if (echt.starts_with("/")) {
        gefunden = std::filesystem::path(echt);
      }
    }
    if (!gefunden.empty()) return gefunden;
#endif
    return heim_ordner() / "Pictures";
  } catch (...) {
    return {};
  }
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

bool vom_system_verwaltet(const std::filesystem::path& ordner) {
#if defined(_WIN32)
  (void)ordner;
  return false;
#else
  const std::string pfad = pfad_utf8(ordner.lexically_normal());
  return pfad == "/usr" || pfad.starts_with("/usr/") || pfad == "/bin" || pfad == "/sbin";
#endif
}

std::filesystem::path objektivdaten_ordner() {
  const std::filesystem::path programm = programm_ordner();
  if (programm.empty()) return {};
  std::error_code fehler;
  for (const auto& ordner : {programm / "lensfun", programm.parent_path() / "share" / "quorvel" / "lensfun"})
    if (std::filesystem::is_directory(ordner, fehler)) return ordner;
  return {};
}

bool anzeige_vorhanden(bool sichtbar) {
  const char* plattform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view gewaehlt = plattform ? plattform : "";
  if (gewaehlt == "offscreen" || gewaehlt == "minimal") return !sichtbar;
  if (!gewaehlt.empty() && !sichtbar) return true;
#if defined(_WIN32)
  return fenster_moeglich();
#elif defined(__APPLE__)
  return true;
#else
  // A display that is named but not running would make the toolkit abort: ask it first.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland && gewaehlt != "xcb" && wayland_antwortet(wayland)) return true;
  const char* x = std::getenv("DISPLAY");
  if (x && *x && gewaehlt != "wayland" && x_server_antwortet(x)) return true;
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

#if defined(_WIN32)
std::string windows_fehlertext(unsigned long code, unsigned short sprache) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, sprache, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w(text ? text : L"", n);
  if (text) LocalFree(text);
  // Windows ends the text with a full stop and a line break; here it ends a message line.
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.'))
    w.pop_back();
  if (w.empty()) return "Windows error " + std::to_string(code);
  return pfad_utf8(std::filesystem::path(w));
}
#endif

std::mutex& schreib_sperre() {
  static std::mutex sperre;
  return sperre;
}

void datei_atomar_schreiben(const std::filesystem::path& ziel,
                            std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> gesperrt(schreib_sperre());
  const std::filesystem::path temp = temp_name(ziel.parent_path());
  // Known to the signal handler before it exists, forgotten only once it is gone.
  temp_merken(temp);
  struct Vergessen {
    ~Vergessen() { temp_vergessen(); }
  } vergessen;
  std::FILE* f = neu_anlegen(temp);
  if (!f) throw std::runtime_error(pfad_utf8(ziel) + ": " + fehlertext(errno));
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
    throw std::runtime_error(pfad_utf8(ziel) + ": " + fehlertext(fehler));
  }
  const std::string nicht_ersetzt = ersetzen(temp, ziel);
  if (!nicht_ersetzt.empty()) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error(pfad_utf8(ziel) + ": " + nicht_ersetzt);
  }
}

std::vector<std::string> argumente_utf8(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** breit = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> argumente;
  for (int i = 1; breit && i < n; ++i) argumente.push_back(pfad_utf8(std::filesystem::path(breit[i])));
  if (breit) LocalFree(breit);
  return argumente;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

#if defined(_WIN32)
namespace {

// A stream buffer that writes UTF-8 text to a console window as UTF-16 through WriteConsoleW.
// A character whose bytes are split between two writes waits for the rest.
class KonsolenPuffer : public std::streambuf {
 public:
  explicit KonsolenPuffer(HANDLE konsole) : konsole_(konsole) { setp(puffer_, puffer_ + sizeof puffer_); }

 protected:
  int_type overflow(int_type z) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(z, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(z);
      pbump(1);
    }
    return traits_type::not_eof(z);
  }

  int sync() override {
    std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    // The end of a character cut off: lead byte and the continuation bytes seen so far.
    std::size_t ganz = n;
    for (std::size_t zurueck = 1; zurueck <= 3 && zurueck <= n; ++zurueck) {
      const auto b = static_cast<unsigned char>(pbase()[n - zurueck]);
      if ((b & 0xC0) == 0x80) continue;
      const std::size_t laenge = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (laenge > zurueck) ganz = n - zurueck;
      break;
    }
    bool gut = true;
    if (ganz > 0) {
      const int breit = MultiByteToWideChar(CP_UTF8, 0, pbase(), static_cast<int>(ganz), nullptr, 0);
      std::wstring text(static_cast<std::size_t>(std::max(breit, 0)), L'\0');
      if (breit > 0)
        MultiByteToWideChar(CP_UTF8, 0, pbase(), static_cast<int>(ganz), text.data(), breit);
      DWORD geschrieben = 0;
      gut = text.empty() || WriteConsoleW(konsole_, text.data(), static_cast<DWORD>(text.size()),
                                          &geschrieben, nullptr);
    }
    std::memmove(puffer_, pbase() + ganz, n - ganz);
    setp(puffer_, puffer_ + sizeof puffer_);
    pbump(static_cast<int>(n - ganz));
    return gut ? 0 : -1;
  }

 private:
  HANDLE konsole_;
  char puffer_[4096];
};

// The stream buffer for a standard handle that is a console window; none for a file or pipe.
std::streambuf* konsolen_puffer(DWORD welcher) {
  const HANDLE h = GetStdHandle(welcher);
  DWORD modus = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &modus)) return nullptr;
  return new KonsolenPuffer(h);  // lives as long as the process
}

}  // namespace
#endif

void konsole_einrichten() noexcept {
#if defined(_WIN32)
  try {
    if (auto* aus = konsolen_puffer(STD_OUTPUT_HANDLE)) {
      std::cout.flush();
      std::cout.rdbuf(aus);
    }
    if (auto* fehler = konsolen_puffer(STD_ERROR_HANDLE)) {
      std::cerr.flush();
      std::cerr.rdbuf(fehler);
    }
  } catch (...) {
  }
#endif
}

namespace {

// One code point from UTF-8 at i (which moves on); a stray byte stands for itself.
char32_t naechstes_zeichen(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  const int folge = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t z = folge == 3 ? b & 0x07u : folge == 2 ? b & 0x0Fu : folge == 1 ? b & 0x1Fu : b;
  for (int k = 0; k < folge && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k)
    z = (z << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
  return z;
}

// Upper and lower case as one: ASCII, Latin-1 and Latin Extended-A, the letters of file names
// from European cameras and users.
char32_t falten(char32_t z) {
  if (z >= U'A' && z <= U'Z') return z + 32;
  if (z >= 0xC0 && z <= 0xDE && z != 0xD7) return z + 32;
  if (z == 0x178) return 0xFF;
  if (z >= 0x100 && z <= 0x17F && z != 0x130 && z != 0x131 && z != 0x138 && z != 0x149 && z != 0x17F)
    return (z >= 0x139 && z <= 0x148) || (z >= 0x179 && z <= 0x17E) ? (z % 2 ? z + 1 : z) : (z | 1);
  return z;
}

std::u32string gefaltet(std::string_view s) {
  std::u32string aus;
  for (std::size_t i = 0; i < s.size();) aus.push_back(falten(naechstes_zeichen(s, i)));
  return aus;
}

// "*" any run of characters, "?" exactly one.
bool passt(std::u32string_view muster, std::u32string_view name) {
  std::size_t m = 0, n = 0, stern = std::u32string_view::npos, merke = 0;
  while (n < name.size()) {
    if (m < muster.size() && (muster[m] == U'?' || muster[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < muster.size() && muster[m] == U'*') {
      stern = m++;
      merke = n;
    } else if (stern != std::u32string_view::npos) {
      m = stern + 1;
      n = ++merke;
    } else {
      return false;
    }
  }
  while (m < muster.size() && muster[m] == U'*') ++m;
  return m == muster.size();
}

}  // namespace

std::vector<std::string> platzhalter_erweitern(const std::vector<std::string>& argumente) {
  std::vector<std::string> aus;
  for (const auto& a : argumente) {
    const std::filesystem::path pfad = utf8_pfad(a);
    const std::string letzter = pfad_utf8(pfad.filename());
    if (letzter.find_first_of("*?") == std::string::npos) {
      aus.push_back(a);
      continue;
    }
    const std::u32string muster = gefaltet(letzter);
    const std::filesystem::path ordner = pfad.parent_path();
    std::vector<std::pair<std::u32string, std::string>> treffer;
    std::error_code fehler;
    for (std::filesystem::directory_iterator it(ordner.empty() ? std::filesystem::path(".") : ordner,
                                                fehler), ende;
         !fehler && it != ende; it.increment(fehler)) {
      const std::string name = pfad_utf8(it->path().filename());
      std::u32string schluessel = gefaltet(name);
      if (passt(muster, schluessel))
        treffer.emplace_back(std::move(schluessel), pfad_utf8(ordner / it->path().filename()));
    }
    if (treffer.empty()) {
      aus.push_back(a);
      continue;
    }
    std::sort(treffer.begin(), treffer.end());
    for (auto& t : treffer) aus.push_back(std::move(t.second));
  }
  return aus;
}

void abbruch_behandeln() noexcept {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
#if defined(_WIN32)
    SetConsoleCtrlHandler(konsole_beendet, TRUE);
#else
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction bisher {};
      // A signal ignored by whoever started us (nohup) stays ignored.
      if (sigaction(signal, nullptr, &bisher) != 0 || bisher.sa_handler == SIG_IGN) continue;
      struct sigaction neu {};
      neu.sa_handler = beenden_durch_signal;
      sigemptyset(&neu.sa_mask);
      neu.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigaction(signal, &neu, nullptr);
    }
#endif
  });
}

void reste_entfernen(const std::filesystem::path& ordner) noexcept {
  try {
    std::error_code fehler;
    for (const auto& eintrag : std::filesystem::directory_iterator(ordner, fehler)) {
      const std::string name = pfad_utf8(eintrag.path().filename());
      if (!name.starts_with(TEMP_ANFANG) || !name.ends_with(TEMP_ENDE)) continue;
      const std::string_view mitte = std::string_view(name).substr(
          TEMP_ANFANG.size(), name.size() - TEMP_ANFANG.size() - TEMP_ENDE.size());
      std::uint64_t pid = 0;
      const auto [stelle, ec] = std::from_chars(mitte.data(), mitte.data() + mitte.size(), pid);
      const bool mit_pid = ec == std::errc() && stelle != mitte.data() + mitte.size() && *stelle == '-';
      std::error_code egal;
      if (mit_pid) {
        if (pid == prozess_id() || prozess_laeuft(pid)) continue;
      } else {
        // Named by an older release, without its writer's id: a write takes seconds at most.
        const auto alter = std::filesystem::file_time_type::clock::now() -
                           std::filesystem::last_write_time(eintrag.path(), egal);
        if (egal || alter < std::chrono::hours(1)) continue;
      }
      if (eintrag.is_regular_file(egal)) std::filesystem::remove(eintrag.path(), egal);
    }
  } catch (...) {
  }
}

void ordner_beschreibbar_pruefen(const std::filesystem::path& ordner,
                                 const std::function<void()>& waehrend_probe) {
  std::error_code ec;
  std::filesystem::create_directories(ordner, ec);
  if (ec) throw std::runtime_error(pfad_utf8(ordner) + ": " + systemtext(ec));
  // The probe is a temporary file like any output's: the signal handler (and on Windows the
  // console's close) knows it until it is gone.
  std::lock_guard<std::mutex> gesperrt(schreib_sperre());
  const std::filesystem::path probe = temp_name(ordner);
  temp_merken(probe);
  struct Vergessen {
    ~Vergessen() { temp_vergessen(); }
  } vergessen;
  std::FILE* f = neu_anlegen(probe);
  if (!f) throw std::runtime_error(pfad_utf8(ordner) + ": " + fehlertext(errno != 0 ? errno : EIO));
  std::fclose(f);
  if (waehrend_probe) waehrend_probe();
  std::filesystem::remove(probe, ec);
}

}  // namespace quorvel
