/*
 * Gives tests a place to work, a way to run a program and the means to look at what it left
 * behind. A run goes through programm_starten, which sends the child's output to files in a
 * TempOrdner and reads them once the child has ended. The NEF helpers share one walk over
 * big-endian IFD entries for finding and patching tags. Generated files are recorded in
 * erzeugt_als under a mutex, so nef_verlustfrei can name its result after the making of its
 * source; a source must therefore pass through nef_erzeugen first if its re-encoded form is to be
 * kept or fetched.
 */
#include "testhilfe/testhilfe.h"

#include <cstdio>
#include <jpeglib.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <grp.h>
#endif

#include <algorithm>
#include <cctype>
#include <mutex>
#include <map>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>

namespace quorvel::test {

// A missing or unreadable folder gives an empty path and no exception. rohdatei would then return
// the bare name, relative to the working directory, so callers check for emptiness first.
std::filesystem::path rohdaten() {
  const std::filesystem::path p = QUORVEL_ROHDATEN_DIR;
  std::error_code e;
  return std::filesystem::is_directory(p, e) ? p : std::filesystem::path{};
}

std::filesystem::path rohdatei(const std::string& name) { return rohdaten() / name; }

TempOrdner::TempOrdner() {
  std::random_device r;
  pfad_ = std::filesystem::temp_directory_path() / ("quorvel-test-" + std::to_string(r()));
  std::filesystem::create_directories(pfad_);
}

TempOrdner::~TempOrdner() {
  // Each entry gets its permissions back before increment steps into it, so a locked folder is
  // open by the time the walk needs its contents. The error codes keep failures from throwing out
  // of the destructor.
  std::error_code e;
  // Tests may take permissions away; give them back so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(pfad_, e);
       it != std::filesystem::recursive_directory_iterator(); it.increment(e))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, e);
  std::filesystem::remove_all(pfad_, e);
}

// Directory order is unspecified, hence the sort. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> dateien_in(const std::filesystem::path& ordner) {
  std::vector<std::string> namen;
  std::error_code e;
  for (const auto& d : std::filesystem::directory_iterator(ordner, e))
    namen.push_back(pfad_utf8(d.path().filename()));
  std::sort(namen.begin(), namen.end());
  return namen;
}

std::vector<std::uint8_t> datei_lesen(const std::filesystem::path& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + pfad.string());
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void datei_schreiben(const std::filesystem::path& pfad, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(pfad, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Ties libjpeg's state to a scope, so it is freed when decoding throws as well. d.err points into
// the same object, which therefore must not be copied or moved.
struct Dekompressor {
  jpeg_decompress_struct d{};
  jpeg_error_mgr fehler{};
  Dekompressor() {
    d.err = jpeg_std_error(&fehler);
    // libjpeg's own error_exit ends the process, and a replacement must not return either;
    // throwing meets both needs.
    fehler.error_exit = [](j_common_ptr info) {
      char text[JMSG_LENGTH_MAX];
      (*info->err->format_message)(info, text);
      throw std::runtime_error(text);
    };
    // Warnings are dropped here: data that libjpeg can still decode with a warning does not throw.
    fehler.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&d);
  }
  ~Dekompressor() { jpeg_destroy_decompress(&d); }
};

}  // namespace

Dekodiert jpeg_dekodieren(const std::vector<std::uint8_t>& bytes) {
  Dekompressor k;
  jpeg_mem_src(&k.d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Markers must be asked for before jpeg_read_header, which otherwise skips them. The limit
  // 0xFFFF is above the largest possible payload, so segments are kept whole; APP2 is where the
  // ICC profile travels.
  jpeg_save_markers(&k.d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&k.d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&k.d, TRUE);
  Dekodiert e;
  for (jpeg_saved_marker_ptr m = k.d.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1) e.app1.emplace_back(m->data, m->data + m->data_length);
  JOCTET* icc = nullptr;
  unsigned int icc_laenge = 0;
  if (jpeg_read_icc_profile(&k.d, &icc, &icc_laenge)) {
    e.icc.assign(icc, icc + icc_laenge);
    // jpeg_read_icc_profile joins the profile's pieces in a malloc'd buffer that belongs to the
    // caller.
    std::free(icc);
  }
  for (int c = 0; c < k.d.num_components; ++c)
    e.abtastung.emplace_back(k.d.comp_info[c].h_samp_factor, k.d.comp_info[c].v_samp_factor);
  for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
    if (!k.d.quant_tbl_ptrs[t]) continue;
    e.quanttabellen.emplace_back(k.d.quant_tbl_ptrs[t]->quantval,
                                 k.d.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
  }
  jpeg_start_decompress(&k.d);
  e.breite = static_cast<int>(k.d.output_width);
  e.hoehe = static_cast<int>(k.d.output_height);
  e.komponenten = k.d.output_components;
  // Bytes per row without padding: 3840 pixels of 3 components make 11520, so row 2 starts at byte
  // 23040.
  const std::size_t zeile = static_cast<std::size_t>(e.breite) * static_cast<std::size_t>(e.komponenten);
  e.pixel.resize(zeile * static_cast<std::size_t>(e.hoehe));
  while (k.d.output_scanline < k.d.output_height) {
    JSAMPROW z = e.pixel.data() + zeile * k.d.output_scanline;
    jpeg_read_scanlines(&k.d, &z, 1);
  }
  jpeg_finish_decompress(&k.d);
  return e;
}

#if defined(_WIN32)
namespace {

// Going through u8string makes path read the bytes as UTF-8 and not in the system's code page.
std::wstring breit(const std::string& utf8) {
  const std::u8string u(utf8.begin(), utf8.end());
  return std::filesystem::path(u).wstring();
}

// One argument quoted as the C runtime splits a command line.
std::wstring zitiert(const std::wstring& a) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring z = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t striche = 0;
    while (i < a.size() && a[i] == L'\\') ++i, ++striche;
    if (i == a.size()) {
      // Backslashes before the closing quote are doubled, so that they do not escape it: the end
      // of "a b\" is written as two backslashes and then the quote.
      z.append(striche * 2, L'\\');
      break;
    }
    // One backslash before a quote becomes three: two stand for the backslash, the third escapes
    // the quote. Before other characters backslashes stay single.
    if (a[i] == L'"') z.append(striche * 2 + 1, L'\\');
    else z.append(striche, L'\\');
    z.push_back(a[i]);
  }
  return z + L"\"";
}

std::string datei_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

bool ist_root() { return false; }

Lauf programm_starten(const std::string& programm, const std::vector<std::string>& argumente,
                      const std::vector<std::string>& umgebung, bool als_nobody) {
  if (als_nobody) throw std::runtime_error("no other user on Windows");
  TempOrdner temp;
  const auto aus_pfad = temp / "aus", fehler_pfad = temp / "fehler";
  SECURITY_ATTRIBUTES erben{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto oeffnen = [&](const std::filesystem::path& p) {
    return CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &erben,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE aus = oeffnen(aus_pfad), fehler = oeffnen(fehler_pfad);
  HANDLE nichts = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &erben,
                              OPEN_EXISTING, 0, nullptr);
  std::wstring zeile = zitiert(breit(programm));
  for (const auto& a : argumente) zeile += L" " + zitiert(breit(a));

  // The environment with the changes: "NAME=value" sets, "NAME" alone removes.
  std::vector<std::wstring> eintraege;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) eintraege.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& u : umgebung) {
    const std::wstring w = breit(u);
    const std::wstring name = w.substr(0, w.find(L'='));
    // Windows compares variable names without regard to case. The "=" belongs to the comparison,
    // so LANG does not also remove LANGUAGE.
    std::erase_if(eintraege, [&](const std::wstring& e) {
      return _wcsnicmp(e.c_str(), (name + L"=").c_str(), name.size() + 1) == 0;
    });
    if (w.find(L'=') != std::wstring::npos) eintraege.push_back(w);
  }
  std::wstring block;
  for (const auto& e : eintraege) block += e + L'\0';
  // An empty string, here the second null in a row, ends the environment block.
  block += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nichts;
  si.hStdOutput = aus;
  si.hStdError = fehler;
  PROCESS_INFORMATION pi{};
  // The program comes from the first word of zeile, which must be writable because CreateProcessW
  // may change it. The handles reach the child only because they were opened inheritable and TRUE
  // is passed here.
  const BOOL gestartet = CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                        block.data(), nullptr, &si, &pi);
  // Read before the CloseHandle calls, which may overwrite the last error.
  const DWORD startfehler = gestartet ? 0 : GetLastError();
  CloseHandle(aus);
  CloseHandle(fehler);
  CloseHandle(nichts);
  Lauf l;
  if (!gestartet) {
    l.status = 127;
    l.fehler = "CreateProcessW failed with error " + std::to_string(startfehler);
    return l;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  l.status = static_cast<int>(status);
  // Text written in text mode ends its lines with CR LF here; the tests compare lines.
  auto zeilen = [](std::string s) {
    // Removes just the CR of each pair; a CR standing alone stays.
    for (std::size_t p = 0; (p = s.find("\r\n", p)) != std::string::npos;) s.erase(p, 1);
    return s;
  };
  l.aus = zeilen(datei_text(aus_pfad));
  l.fehler = zeilen(datei_text(fehler_pfad));
  return l;
}
#else
namespace {

std::string alles_lesen(int fd) {
  std::string s;
  std::array<char, 4096> puffer;
  ssize_t n;
  while ((n = read(fd, puffer.data(), puffer.size())) > 0) s.append(puffer.data(), static_cast<std::size_t>(n));
  return s;
}

}  // namespace

bool ist_root() { return geteuid() == 0; }

// Output goes to files and not pipes, so a child that writes a lot to one stream cannot block
// while the parent waits for its end. Status 126 means that dropping to nobody failed, 127 that
// execv did.
Lauf programm_starten(const std::string& programm, const std::vector<std::string>& argumente,
                      const std::vector<std::string>& umgebung, bool als_nobody) {
  TempOrdner temp;
  const auto aus_pfad = temp / "aus", fehler_pfad = temp / "fehler";
  const pid_t kind = fork();
  if (kind < 0) throw std::runtime_error("fork failed");
  if (kind == 0) {
    // Opened before the change of user: the temporary folder belongs to the caller, and open
    // descriptors stay usable after setuid.
    const int aus = open(aus_pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fehler = open(fehler_pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nichts = open("/dev/null", O_RDONLY);
    dup2(aus, 1);
    dup2(fehler, 2);
    dup2(nichts, 0);
    // The order matters: after setuid the process no longer has the right to change its groups.
    if (als_nobody && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
      _exit(126);
    for (const auto& u : umgebung) {
      const auto gleich = u.find('=');
      if (gleich == std::string::npos) unsetenv(u.c_str());
      else setenv(u.substr(0, gleich).c_str(), u.substr(gleich + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programm.c_str()));
    for (const auto& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(programm.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(kind, &status, 0);
  Lauf l;
  // A child killed by a signal gets 128 plus its number, as in a shell: signal 11 gives 139.
  l.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const int aus = open(aus_pfad.c_str(), O_RDONLY), fehler = open(fehler_pfad.c_str(), O_RDONLY);
  l.aus = alles_lesen(aus);
  l.fehler = alles_lesen(fehler);
  close(aus);
  close(fehler);
  return l;
}

#endif

Lauf quorvel_starten(const std::vector<std::string>& argumente,
                     const std::vector<std::string>& umgebung, bool als_nobody) {
  return programm_starten(QUORVEL_BINARY, argumente, umgebung, als_nobody);
}

namespace {

// Reads n bytes, highest first: 0x01 0x2C gives 300. at() throws std::out_of_range when a damaged
// offset points past the end.
std::uint32_t lesen_be(const Bytes& b, std::size_t p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(p + static_cast<std::size_t>(i));
  return v;
}

// The positions of tag's 12-byte entries in a big-endian NEF, at depth tiefe (0: IFD0,
// 1: its sub-IFDs), in the order of the walk; throws std::runtime_error when there is none.
std::vector<std::size_t> tiff_eintraege(const Bytes& b, int tiefe, std::uint16_t tag) {
  std::vector<std::size_t> gefunden;
  std::function<void(std::size_t, int)> ifd = [&](std::size_t off, int t) {
    const std::uint32_t n = lesen_be(b, off, 2);
    for (std::uint32_t i = 0; i < n; ++i) {
      // An IFD is a 2-byte count followed by 12-byte entries: tag (2), type (2), count (4), value
      // or offset (4). Entry 1 of an IFD at 8 thus starts at 22, its value at 30.
      const std::size_t e = off + 2 + 12 * i;
      const std::uint32_t diese = lesen_be(b, e, 2);
      if (diese == 330 && t < tiefe) ifd(lesen_be(b, e + 8, 4), t + 1);
      if (t == tiefe && diese == tag) gefunden.push_back(e);
    }
  };
  ifd(lesen_be(b, 4, 4), 0);
  if (gefunden.empty()) throw std::runtime_error("tag " + std::to_string(tag) + " not found");
  return gefunden;
}

}  // namespace

void tiff_eintrag_setzen(Bytes& b, int tiefe, std::uint16_t tag, std::uint32_t wert,
                         std::uint16_t neuer_tag) {
  auto schreiben = [&](std::size_t p, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.at(p + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  };
  // Changes every match at that depth, not just the first. A nonzero neuer_tag leaves the value
  // alone and wert unused.
  for (const std::size_t e : tiff_eintraege(b, tiefe, tag)) {
    if (neuer_tag) schreiben(e, neuer_tag, 2);
    else if (lesen_be(b, e + 2, 2) == 3) schreiben(e + 8, wert, 2);
    else schreiben(e + 8, wert, 4);
  }
}

std::size_t tiff_eintrag_finden(const Bytes& b, int tiefe, std::uint16_t tag) {
  return tiff_eintraege(b, tiefe, tag).front();
}

std::size_t makernote_eintrag_finden(const Bytes& b, std::uint16_t gesucht) {
  auto finden = [&b](std::size_t ifd, std::uint32_t tag) -> std::size_t {
    const std::uint32_t n = lesen_be(b, ifd, 2);
    for (std::uint32_t i = 0; i < n; ++i)
      if (lesen_be(b, ifd + 2 + 12 * i, 2) == tag) return ifd + 2 + 12 * i;
    throw std::runtime_error("tag " + std::to_string(tag) + " not found");
  };
  // Follows the offsets from IFD0 to the Exif IFD (0x8769) and from there to the maker note
  // (0x927C).
  const std::size_t exif = lesen_be(b, finden(lesen_be(b, 4, 4), 0x8769) + 8, 4);
  const std::size_t makernote = lesen_be(b, finden(exif, 0x927C) + 8, 4);
  return finden(makernote, gesucht);
}

namespace {

// The generator and the re-encoder are Linux programs. What they make for the Linux tests is
// kept under a name that stands for how it was made, in a folder beside the builds, and the
// Windows tests, which run after them, take it from there.
std::mutex erzeugt_sperre;
std::map<std::filesystem::path, std::string> erzeugt_als;  // generated file → its name there

// Letters and digits stay, other characters become '-': {"make-nef", "--w", "1.5"} gives
// "make-nef_--w_1-5.nef". Arguments that differ only in such characters share a name.
std::string schluessel(const std::vector<std::string>& teile) {
  std::string s;
  for (const auto& t : teile) {
    if (!s.empty()) s += '_';
    for (const char c : t) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  }
  return s + ".nef";
}

// Keeps a made file (Linux) or fetches the kept one (Windows); false when there is none.
bool aufbewahren_oder_holen(const std::filesystem::path& datei, const std::string& name) {
  const std::filesystem::path ablage = std::filesystem::path(QUORVEL_ERZEUGT) / name;
  std::error_code e;
#if defined(_WIN32)
  if (!std::filesystem::copy_file(ablage, datei, std::filesystem::copy_options::overwrite_existing, e)) return false;
#else
  std::filesystem::create_directories(ablage.parent_path(), e);
  // Copied under a name of its own and then renamed within the folder, so that another process
  // does not find a half-written file; the process id keeps parallel test runs apart.
  const auto zwischen = ablage.string() + "." + std::to_string(getpid()) + ".tmp";
  if (std::filesystem::copy_file(datei, zwischen, std::filesystem::copy_options::overwrite_existing, e))
    std::filesystem::rename(zwischen, ablage, e);
#endif
  std::lock_guard<std::mutex> sperre(erzeugt_sperre);
  erzeugt_als[datei] = name;
  return true;
}

}  // namespace

bool nef_erzeugen(const std::filesystem::path& ziel, const std::vector<std::string>& argumente) {
  std::vector<std::string> teile = {"make-nef"};
  teile.insert(teile.end(), argumente.begin(), argumente.end());
#if defined(_WIN32)
  return !rohdaten().empty() && aufbewahren_oder_holen(ziel, schluessel(teile));
#else
  std::error_code e;
  if (!std::filesystem::exists(QUORVEL_MAKE_NEF, e) || rohdaten().empty()) return false;
  std::vector<std::string> a = {QUORVEL_MAKE_NEF, "--out", ziel.string()};
  a.insert(a.end(), argumente.begin(), argumente.end());
  const Lauf l = programm_starten("/bin/bash", a, {});
  if (l.status != 0 || !std::filesystem::exists(ziel, e)) return false;
  aufbewahren_oder_holen(ziel, schluessel(teile));
  return true;
#endif
}

bool nef_verlustfrei(const std::filesystem::path& quelle, const std::filesystem::path& ziel,
                     int bits, int schwarz) {
  std::string herkunft;
  {
    // The block releases the mutex before aufbewahren_oder_holen locks it again; std::mutex is not
    // recursive, so holding it longer would deadlock.
    std::lock_guard<std::mutex> sperre(erzeugt_sperre);
    const auto it = erzeugt_als.find(quelle);
    if (it != erzeugt_als.end()) herkunft = it->second;
  }
  const std::string name =
      schluessel({herkunft, "lossless", std::to_string(bits), std::to_string(schwarz)});
#if defined(_WIN32)
  return !herkunft.empty() && aufbewahren_oder_holen(ziel, name);
#else
  // The re-encoder lies beside the generator.
  const auto werkzeug = std::filesystem::path(QUORVEL_MAKE_NEF).parent_path() / "nef-lossless";
  std::error_code e;
  if (!std::filesystem::exists(werkzeug, e)) return false;
  const Lauf l = programm_starten("/bin/bash", {werkzeug.string(), quelle.string(), ziel.string(),
                                                "--bits", std::to_string(bits), "--black",
                                                std::to_string(schwarz)});
  if (l.status != 0 || !std::filesystem::exists(ziel, e)) return false;
  if (!herkunft.empty()) aufbewahren_oder_holen(ziel, name);
  return true;
#endif
}

}  // namespace quorvel::test
