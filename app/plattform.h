#pragma once
// The few calls into the operating system, each behind one small function.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// "de" for a German user-interface language, "en" for any other, "de" when it cannot be had.
std::string _os_sprache() noexcept;

// The user's home folder: HOME (USERPROFILE on Windows), else the account's home folder, else
// the current folder; empty when none of them can be had. Never throws.
std::filesystem::path heim_ordner() noexcept;

// The user's pictures folder where the system keeps it: on Windows the known folder (which
// follows a moved or OneDrive folder), elsewhere the XDG pictures folder named in
// user-dirs.dirs, else "Pictures" in the home folder. Never throws.
std::filesystem::path bilder_ordner() noexcept;

// The folder of the running executable with links resolved; empty when it cannot be had.
std::filesystem::path programm_ordner();
// Whether the program folder belongs to the system's package manager (/usr/bin and the like on
// Linux), where the program writes nothing of its own; never on Windows, where the setup
// installs for the user.
bool vom_system_verwaltet(const std::filesystem::path& ordner);

// The lens data the program carries: "lensfun" beside the executable (Windows, the build
// tree), else "share/quorvel/lensfun" beside the folder the executable is in (installed on
// Linux); empty when neither is there.
std::filesystem::path objektivdaten_ordner();

// Whether a window system is reachable: a desktop that accepts windows on Windows, X11 or
// Wayland elsewhere, or the toolkit's platform chosen explicitly (QT_QPA_PLATFORM, e.g.
// "offscreen" for tests). With sichtbar, only a display a person can see counts.
bool anzeige_vorhanden(bool sichtbar = false);

// Makes large allocations cheap where the C library allows it: on Linux with glibc the
// process is started once more with glibc's heap backed by transparent huge pages
// (GLIBC_TUNABLES glibc.malloc.hugetlb=1), since touching fresh memory 4 KiB at a time costs
// more than developing the picture. Returns only when nothing is to be done or the restart
// failed; the program then goes on as it is.
void speicher_einrichten(char** argv) noexcept;

#if defined(_WIN32)
// The system's words for a Windows error code (GetLastError) as UTF-8, in the user's language
// or in the one given (a LANGID). The C++ library gives them in the ANSI code page, which
// garbles letters such as the "ä" of "Datenträger" in UTF-8 output.
std::string windows_fehlertext(unsigned long code, unsigned short sprache = 0);
#endif

// Held while an output file is written and renamed; whoever ends the process early takes it
// first, so that no write is cut off half-way.
std::mutex& schreib_sperre();

// Writes bytes to ziel so that ziel afterwards holds either its old content or all of bytes:
// a temporary file in the same folder, flushed to disk, then renamed over ziel. Throws
// std::runtime_error with the system's words on failure and leaves no temporary file behind.
void datei_atomar_schreiben(const std::filesystem::path& ziel, std::span<const std::uint8_t> bytes);

// The command-line arguments after the program name, as UTF-8 (on Windows read as UTF-16 from
// the system, whatever the ANSI code page).
std::vector<std::string> argumente_utf8(int argc, char** argv);

// Makes the console show UTF-8 output right (Windows): standard output and error, where they
// are a console window, are written through the console's wide-character call, so that
// umlauts show whatever the console's code page, which stays as it was; redirected output
// stays UTF-8 bytes. Nothing elsewhere.
void konsole_einrichten() noexcept;

// File arguments with the wildcards "*" and "?" in their last part replaced by the names that
// match them in that folder, letter case ignored as Windows matches, sorted by name; a pattern
// that matches nothing stays as it is (its conversion then says so). Windows leaves this to
// the program, other systems' shells do it themselves.
std::vector<std::string> platzhalter_erweitern(const std::vector<std::string>& argumente);

// Installs, once, what happens when the process is ended from outside: a temporary output file
// under way is removed before the process ends by SIGINT, SIGTERM or SIGHUP (Ctrl-C, a closed
// console or a log-off on Windows); a closed output pipe makes writes fail instead of ending
// the program.
void abbruch_behandeln() noexcept;

// Removes the temporary files that ended processes left in ordner (a kill cannot be caught);
// never one whose process still runs. Never throws.
void reste_entfernen(const std::filesystem::path& ordner) noexcept;

// Checks once that files can be created in ordner (creating the folder if needed); throws
// std::runtime_error with the system's words otherwise, leaving nothing behind, even when a
// signal ends the process meanwhile. waehrend_probe, for tests, runs while the probe file exists.
void ordner_beschreibbar_pruefen(const std::filesystem::path& ordner,
                                 const std::function<void()>& waehrend_probe = {});

}  // namespace quorvel
