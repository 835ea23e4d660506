#include "develop/speicher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel {

namespace {

constexpr std::size_t GROSS = std::size_t{4} << 20;       // from here on: huge pages, kept
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// A kept block serves smaller requests at once (see Sammler) only when they are at least this
// fraction of it.
constexpr std::size_t SAMMLER_VERHAELTNIS = 4;

// x rounded up to a multiple of schritt.
constexpr std::size_t aufgerundet(std::size_t x, std::size_t schritt) { return (x + schritt - 1) / schritt * schritt; }

// A block of memory from vom_system.
struct Block {
  void* p;
  std::size_t bytes;
};

// A block whose memory serves several smaller requests at once, each at the first gap that
// holds it; it is kept whole again when the last of them is freed.
struct Sammler {
  Block block;
  struct Stueck {
    std::size_t anfang, bytes;  // from the block's start
  };
  std::vector<Stueck> stuecke;  // ordered by anfang

  bool enthaelt(const void* q) const noexcept {
    const auto* b = static_cast<const std::uint8_t*>(block.p);
    const auto* x = static_cast<const std::uint8_t*>(q);
    return x >= b && x < b + block.bytes;
  }
  // The start of the first gap that holds bytes (aligned like our own blocks), or nullptr.
  // Adds the piece; may throw bad_alloc.
  void* nehmen(std::size_t bytes) {
    const auto basis = reinterpret_cast<std::uintptr_t>(block.p);
    std::size_t von = 0;
    for (std::size_t i = 0; i <= stuecke.size(); ++i) {
      const std::size_t bis = i < stuecke.size() ? stuecke[i].anfang : block.bytes;
      const std::size_t anfang = aufgerundet(basis + von, 64) - basis;
      if (anfang <= bis && bis - anfang >= bytes) {
        stuecke.insert(stuecke.begin() + static_cast<std::ptrdiff_t>(i), Stueck{anfang, bytes});
        return static_cast<std::uint8_t*>(block.p) + anfang;
      }
      if (i < stuecke.size()) von = stuecke[i].anfang + stuecke[i].bytes;
    }
    return nullptr;
  }
  void abgeben(const void* q) noexcept {
    const auto anfang = static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) -
                                                 static_cast<const std::uint8_t*>(block.p));
    const auto it = std::find_if(stuecke.begin(), stuecke.end(),
                                 [anfang](const Stueck& s) { return s.anfang == anfang; });
    if (it != stuecke.end()) stuecke.erase(it);
  }
};

}  // namespace

struct Bildspeicher::Vorrat {
  Vorrat(std::size_t bloecke_hoechstens, std::size_t bytes_hoechstens)
      : bloecke_max(bloecke_hoechstens), bytes_max(bytes_hoechstens) {}
  std::size_t bloecke_max, bytes_max;
  std::mutex sperre;
  std::vector<Block> bloecke;  // kept, none of them in use; the most recently freed last
  std::size_t bytes = 0;
  std::vector<Sammler> sammler;  // in use, each by one or more smaller requests
  // How many blocks of each size are in use, for the few sizes there are (without taking memory
  // of its own: a size beyond them is not counted, and is never seen in use).
  struct Gebrauch {
    std::size_t bytes = 0;
    std::size_t anzahl = 0;
  };
  std::array<Gebrauch, 16> gebrauch{};
  std::size_t erwartet = 0;  // the size a later request will ask for, or 0
  std::condition_variable freigegeben;  // a large block was freed
  std::uint64_t beendet = 0;     // counts the calls of warten_beenden
  std::vector<Block> c_bloecke;  // kept blocks of the C library's heap, the most recently kept last
  bool c_halten = true;

  // Two for every file in flight (its raw image and LibRaw's four-channel image).
  std::size_t c_hoechstens() const noexcept { return 2 * std::max<std::size_t>(bloecke_max / 4, 1); }
  // Puts the C library's blocks beyond the limits (the oldest first) into weg.
  void c_kuerzen(std::size_t bleiben, std::vector<Block>& weg) {
    while (c_bloecke.size() > bleiben) {
      weg.push_back(c_bloecke.front());
      c_bloecke.erase(c_bloecke.begin());
    }
  }

  // A block of b bytes in use more (dazu) or less in liste; whether liste has one in use; whether
  // a list of blocks holds one of b bytes.
  template <std::size_t N>
  static void zaehlen(std::array<Gebrauch, N>& liste, std::size_t b, bool dazu) noexcept {
    Gebrauch* frei = nullptr;
    for (auto& g : liste) {
      if (g.anzahl > 0 && g.bytes == b) {
        g.anzahl = dazu ? g.anzahl + 1 : g.anzahl - 1;
        return;
      }
      if (g.anzahl == 0 && !frei) frei = &g;
    }
    if (dazu && frei) *frei = {b, 1};
  }
  template <std::size_t N>
  static bool gezaehlt(const std::array<Gebrauch, N>& liste, std::size_t b) noexcept {
    return std::any_of(liste.begin(), liste.end(), [b](const Gebrauch& g) { return g.anzahl > 0 && g.bytes == b; });
  }
  static bool darunter(const std::vector<Block>& liste, std::size_t b) noexcept {
    return std::any_of(liste.begin(), liste.end(), [b](const Block& k) { return k.bytes == b; });
  }
  void in_gebrauch(std::size_t b, bool dazu) noexcept { zaehlen(gebrauch, b, dazu); }
  // The same for the C library's blocks.
  std::array<Gebrauch, 4> c_gebrauch{};
  bool c_gebraucht(std::size_t b) const noexcept { return gezaehlt(c_gebrauch, b); }
  bool c_gehalten(std::size_t b) const noexcept { return darunter(c_bloecke, b); }
  // Waits (under the lock) until frei() holds, warten_beenden is called, or hoechstens has
  // passed. Where the wait cannot be had, there is none: the request then takes fresh memory,
  // as without it.
  template <class Frei>
  void abwarten(std::chrono::milliseconds hoechstens, const Frei& frei) noexcept {
    try {
      std::unique_lock<std::mutex> s(sperre);
      const std::uint64_t runde = beendet;
      freigegeben.wait_for(s, hoechstens, [&] { return beendet != runde || frei(); });
    } catch (...) {
    }
  }
  // Whether a block of this size is kept.
  bool gehalten(std::size_t b) const noexcept { return darunter(bloecke, b); }
  bool gebraucht(std::size_t b) const noexcept {
    return gezaehlt(gebrauch, b) ||
           std::any_of(sammler.begin(), sammler.end(),
                       [b](const Sammler& s) { return s.block.bytes == b; });
  }
  // Keeps a block that is no longer in use; what is too much then (the oldest first) is put
  // into weg, to go back to the system.
  void behalten(const Block& b, std::vector<Block>& weg) {
    weg.reserve(bloecke.size() + 1);  // so that nothing below throws once the block is in
    bloecke.push_back(b);
    bytes += b.bytes;
    kuerzen(weg);
  }
  // Puts the kept blocks beyond the limits (the oldest first) into weg, which has room for all
  // kept blocks.
  void kuerzen(std::vector<Block>& weg) noexcept {
    while (bloecke.size() > bloecke_max || bytes > bytes_max) {
      weg.push_back(bloecke.front());
      bytes -= bloecke.front().bytes;
      bloecke.erase(bloecke.begin());
    }
  }
  // A piece of bytes for a request that no kept block of its size serves: from a block serving
  // others already, or else from a kept block not much larger (so that a small image never
  // holds a large block that the memory's peak then counts twice) and not of the awaited size.
  // nullptr when there is none.
  void* stueck(std::size_t b) {
    b = aufgerundet(b, 64);
    for (auto& s : sammler)
      if (void* p = s.nehmen(b)) return p;
    auto passt = [&](const Block& k) {
      return k.bytes >= b + 64 && k.bytes / SAMMLER_VERHAELTNIS <= b && k.bytes != erwartet;
    };
    auto bester = bloecke.end();
    for (auto it = bloecke.begin(); it != bloecke.end(); ++it)
      if (passt(*it) && (bester == bloecke.end() || it->bytes < bester->bytes)) bester = it;
    if (bester == bloecke.end()) return nullptr;
    sammler.reserve(sammler.size() + 1);
    Sammler neu{*bester, {}};
    void* p = neu.nehmen(b);
    bytes -= bester->bytes;
    bloecke.erase(bester);
    sammler.push_back(std::move(neu));
    return p;
  }
  // Takes every kept block out, but the latest of the awaited size.
  std::vector<Block> herausnehmen() noexcept {
    std::vector<Block> weg;
    weg.swap(bloecke);
    bytes = 0;
    const auto bleibt = std::find_if(weg.rbegin(), weg.rend(), [this](const Block& b) {
      return erwartet != 0 && b.bytes == erwartet;
    });
    if (bleibt == weg.rend()) return weg;
    try {
      bloecke.push_back(*bleibt);
    } catch (...) {
      return weg;  // short of memory: that one goes back as well
    }
    bytes = bleibt->bytes;
    weg.erase(std::next(bleibt).base());
    return weg;
  }
};

void grosse_seiten(void* p, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  // The huge pages that lie wholly inside the block.
  const auto anfang = aufgerundet(reinterpret_cast<std::uintptr_t>(p), HUGE_PAGE);
  const auto ende = (reinterpret_cast<std::uintptr_t>(p) + bytes) / HUGE_PAGE * HUGE_PAGE;
  if (ende > anfang) madvise(reinterpret_cast<void*>(anfang), ende - anfang, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// The C library's heap holds only small allocations, so that what a conversion needs does not
// depend on the files before it. glibc keeps a heap for each thread that allocates (up to
// eight for each core), each reserving 64 MiB of address space, and a heap grows past a block
// still in use above the freed ones and stays grown: with blocks of a few MiB in it (OpenCV's
// and libjpeg's working memory, LibRaw's tables) a heap still held 158 MiB a file later, and
// which threads shared a heap varied from run to run. One heap, and anything from 1 MiB on a
// mapping of its own (given back when freed; a conversion makes a few dozen), take the same
// address space in every run and a fifth less than before, as quickly (bench/RESULTS.md). Set
// as fixed values: glibc would otherwise raise the threshold by itself once a large mapped block
// is freed.
void c_heap_einstellen() noexcept {
#if defined(__GLIBC__)
  static const bool eingestellt = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_ARENA_MAX, 1);
    return true;
  }();
  (void)eingestellt;
#endif
}

namespace {

std::size_t gerundet(std::size_t bytes) { return aufgerundet(bytes, HUGE_PAGE); }

// A large block is a mapping of its own, on huge-page bounds: exactly its size of address space
// while it lives, all of it given back when it goes (the C library's aligned allocation keeps
// the alignment's slack mapped beside it).
void* vom_system(std::size_t bytes) noexcept {
#if defined(_WIN32)
  return _aligned_malloc(bytes, 64);
#else
  if (bytes < GROSS) return std::aligned_alloc(64, bytes);
  void* roh = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (roh == MAP_FAILED) return nullptr;
  const auto anfang = reinterpret_cast<std::uintptr_t>(roh);
  const auto p = aufgerundet(anfang, HUGE_PAGE);
  // What lies before the bound and after the block goes back at once (p - anfang is below a
  // huge page, so something always lies after it).
  if (p > anfang) munmap(roh, p - anfang);
  munmap(reinterpret_cast<void*>(p + bytes), anfang + HUGE_PAGE - p);
  grosse_seiten(reinterpret_cast<void*>(p), bytes);
  return reinterpret_cast<void*>(p);
#endif
}

// Gives back a block from vom_system of that size.
void ans_system(void* p, std::size_t bytes) noexcept {
#if defined(_WIN32)
  (void)bytes;
  _aligned_free(p);
#else
  if (bytes < GROSS)
    std::free(p);
  else if (p)
    munmap(p, bytes);
#endif
}

// A block from the system for a request that no kept block serves, of the size the store
// gives it (a block taken with no store in place may be freed into one).
void* neu_fuer(std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  return vom_system(bytes < GROSS ? aufgerundet(bytes, 64) : gerundet(bytes));
}

}  // namespace

void c_heap_zurueckgeben() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

#if defined(__linux__)
namespace {

// The first number in the file at pfad; nothing when it holds none ("max", or no such file).
std::optional<unsigned long long> zahl_in(const std::string& pfad) {
  std::optional<unsigned long long> zahl;
  if (std::FILE* f = std::fopen(pfad.c_str(), "r")) {
    unsigned long long z = 0;
    if (std::fscanf(f, "%llu", &z) == 1) zahl = z;
    std::fclose(f);
  }
  return zahl;
}

// What the process's memory control group still leaves (cgroup v2's memory.max, or v1's
// limit_in_bytes, less what the group uses), where one limits it: inside a container, the
// system's available memory is the host's, and the group's limit ends the process instead of
// failing an allocation.
std::optional<std::size_t> gruppe_laesst() {
  std::FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return std::nullopt;
  std::optional<std::size_t> rest;
  char zeile[4096];
  while (std::fgets(zeile, sizeof zeile, f)) {
    std::string z(zeile);
    if (!z.empty() && z.back() == '\n') z.pop_back();
    // "0::/pfad" (v2) or "4:memory:/pfad" (v1)
    const auto a = z.find(':'), b = a == std::string::npos ? a : z.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string regler = z.substr(a + 1, b - a - 1), pfad = z.substr(b + 1);
    std::optional<unsigned long long> grenze, belegt;
    if (z.substr(0, a) == "0" && regler.empty()) {
      grenze = zahl_in("/sys/fs/cgroup" + pfad + "/memory.max");
      belegt = zahl_in("/sys/fs/cgroup" + pfad + "/memory.current");
    } else if (("," + regler + ",").find(",memory,") != std::string::npos) {
      grenze = zahl_in("/sys/fs/cgroup/memory" + pfad + "/memory.limit_in_bytes");
      belegt = zahl_in("/sys/fs/cgroup/memory" + pfad + "/memory.usage_in_bytes");
    }
    if (!grenze || *grenze >= (1ULL << 62)) continue;  // no limit ("max", or v1's largest page-aligned value)
    const std::size_t frei = belegt && *belegt < *grenze ? static_cast<std::size_t>(*grenze - *belegt) : 0;
    rest = rest ? std::min(*rest, frei) : frei;
  }
  std::fclose(f);
  return rest;
}

}  // namespace
#endif

std::size_t verfuegbarer_speicher() noexcept {
#if defined(_WIN32)
  MEMORYSTATUSEX stand{};
  stand.dwLength = sizeof(stand);
  if (!GlobalMemoryStatusEx(&stand)) return 0;
  return static_cast<std::size_t>(std::min(stand.ullAvailPhys, stand.ullAvailVirtual));
#elif defined(__linux__)
  try {
    std::size_t verfuegbar = 0;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
      char zeile[256];
      unsigned long long kib = 0;
      while (std::fgets(zeile, sizeof zeile, f))
        if (std::sscanf(zeile, "MemAvailable: %llu kB", &kib) == 1) {
          verfuegbar = static_cast<std::size_t>(kib) * 1024;
          break;
        }
      std::fclose(f);
    }
    if (const auto rest = gruppe_laesst()) verfuegbar = std::min(verfuegbar, *rest);
    rlimit grenze{};
    if (getrlimit(RLIMIT_AS, &grenze) == 0 && grenze.rlim_cur != RLIM_INFINITY) {
      // What the address space already holds: the first figure of statm, in pages.
      const auto seiten = zahl_in("/proc/self/statm").value_or(0);
      const auto belegt = static_cast<std::size_t>(seiten) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      const auto rest = grenze.rlim_cur > belegt ? static_cast<std::size_t>(grenze.rlim_cur) - belegt : 0;
      verfuegbar = std::min(verfuegbar, rest);
    }
    return verfuegbar;
  } catch (...) {
    return 0;
  }
#else
  return 0;
#endif
}

Bildspeicher::Bildspeicher(std::size_t bloecke, std::size_t bytes) : v_(std::make_unique<Vorrat>(bloecke, bytes)) {}

Bildspeicher::~Bildspeicher() {
  v_->erwartet = 0;  // nothing is awaited from a store that goes
  leeren();
}

namespace {
std::atomic<Bildspeicher*> im_einsatz{nullptr};
}  // namespace

Bildspeicher::Einsatz::Einsatz(Bildspeicher& s) noexcept : vorher_(im_einsatz.exchange(&s)) {}

Bildspeicher::Einsatz::~Einsatz() { im_einsatz.store(vorher_); }

void* bild_anfordern(std::size_t bytes) noexcept {
  if (Bildspeicher* s = im_einsatz.load()) return s->anfordern(bytes);
  return neu_fuer(bytes);
}

void bild_freigeben(void* p, std::size_t bytes) noexcept {
  if (Bildspeicher* s = im_einsatz.load())
    s->freigeben(p, bytes);
  else if (p)
    ans_system(p, bytes < GROSS ? bytes : gerundet(bytes));
}

bool Bildspeicher::c_bloecke_halten(bool halten) noexcept {
  std::vector<Block> weg;
  bool vorher = true;
  {
    Vorrat& v = *v_;
    std::lock_guard<std::mutex> s(v.sperre);
    vorher = v.c_halten;
    v.c_halten = halten;
    if (!halten) weg.swap(v.c_bloecke);
  }
  for (const auto& b : weg) std::free(b.p);
  return vorher;
}

bool Bildspeicher::c_bloecke_gehalten() const noexcept {
  Vorrat& v = *v_;
  std::lock_guard<std::mutex> s(v.sperre);
  return v.c_halten;
}

void* c_block_anfordern(std::size_t bytes) noexcept {
  if (Bildspeicher* s = im_einsatz.load()) return s->c_anfordern(bytes);
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void c_block_behalten(void* p, std::size_t bytes) noexcept {
  if (Bildspeicher* s = im_einsatz.load())
    s->c_behalten(p, bytes);
  else
    std::free(p);
}

void* Bildspeicher::anfordern(std::size_t bytes) noexcept {
  if (bytes < GROSS) return neu_fuer(bytes);
  const std::size_t verlangt = bytes;
  bytes = gerundet(bytes);
  Vorrat& v = *v_;
  void* p = nullptr;
  std::vector<Block> weg;
  {
    std::lock_guard<std::mutex> s(v.sperre);
    if (v.erwartet == bytes) v.erwartet = 0;
    for (auto it = v.bloecke.rbegin(); it != v.bloecke.rend(); ++it)
      if (it->bytes == bytes) {
        p = it->p;
        v.bytes -= bytes;
        v.bloecke.erase(std::next(it).base());
        v.in_gebrauch(bytes, true);
        return p;
      }
    try {
      p = v.stueck(verlangt);
    } catch (...) {
      // No room to note the piece: the request is served from the system.
    }
    // Not of a kept size: what is kept (and not now serving it) goes back, so that kept blocks
    // never add to the memory a conversion needs at its peak.
    weg = v.herausnehmen();
  }
  for (const auto& b : weg) ans_system(b.p, b.bytes);
  if (p) return p;
  p = vom_system(bytes);
  if (p) {
    std::lock_guard<std::mutex> s(v.sperre);
    v.in_gebrauch(bytes, true);
  }
  return p;
}

void Bildspeicher::freigeben(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < GROSS) {
    ans_system(p, bytes);
    return;
  }
  bytes = gerundet(bytes);
  std::vector<Block> weg;
  Block frei{p, bytes};
  try {
    Vorrat& v = *v_;
    std::lock_guard<std::mutex> s(v.sperre);
    const auto sammler = std::find_if(v.sammler.begin(), v.sammler.end(),
                                      [p](const Sammler& k) { return k.enthaelt(p); });
    if (sammler != v.sammler.end()) {
      // A piece: its block is kept whole again once the last piece goes.
      sammler->abgeben(p);
      if (!sammler->stuecke.empty()) return;
      frei = sammler->block;
      v.sammler.erase(sammler);
    } else {
      v.in_gebrauch(bytes, false);
    }
    if (frei.bytes <= v.bytes_max) {
      v.behalten(frei, weg);
      frei.p = nullptr;
    }
  } catch (...) {
  }
  if (frei.p) ans_system(frei.p, frei.bytes);
  for (const Block& w : weg) ans_system(w.p, w.bytes);
  v_->freigegeben.notify_all();
}

void Bildspeicher::frei_abwarten(std::size_t bytes, std::chrono::milliseconds hoechstens) noexcept {
  if (bytes < GROSS) return;
  bytes = gerundet(bytes);
  Vorrat& v = *v_;
  v.abwarten(hoechstens, [&] { return !v.gebraucht(bytes) || v.gehalten(bytes); });
}

void Bildspeicher::warten_beenden() noexcept {
  {
    std::lock_guard<std::mutex> s(v_->sperre);
    ++v_->beendet;
  }
  v_->freigegeben.notify_all();
}

void Bildspeicher::grenzen(std::size_t bloecke, std::size_t bytes) noexcept {
  std::vector<Block> weg, c_weg;
  {
    Vorrat& v = *v_;
    std::lock_guard<std::mutex> s(v.sperre);
    v.bloecke_max = bloecke;
    v.bytes_max = bytes;
    try {
      weg.reserve(v.bloecke.size());
      c_weg.reserve(v.c_bloecke.size());
    } catch (...) {
      return;  // kept as they are, until the next block is freed
    }
    v.kuerzen(weg);
    v.c_kuerzen(v.c_hoechstens(), c_weg);
  }
  for (const Block& w : weg) ans_system(w.p, w.bytes);
  for (const Block& w : c_weg) std::free(w.p);
}

void Bildspeicher::leeren() noexcept {
  std::vector<Block> weg, c_weg;
  {
    Vorrat& v = *v_;
    std::lock_guard<std::mutex> s(v.sperre);
    weg = v.herausnehmen();
    c_weg.swap(v.c_bloecke);
  }
  for (const auto& b : weg) ans_system(b.p, b.bytes);
  for (const auto& b : c_weg) std::free(b.p);
}

void* Bildspeicher::c_anfordern(std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  std::vector<Block> weg;
  {
    Vorrat& v = *v_;
    std::lock_guard<std::mutex> s(v.sperre);
    for (auto it = v.c_bloecke.rbegin(); it != v.c_bloecke.rend(); ++it)
      if (it->bytes == bytes) {
        void* p = it->p;
        v.c_bloecke.erase(std::next(it).base());
        Vorrat::zaehlen(v.c_gebrauch, bytes, true);
        return p;
      }
    // None of the size: those kept are of another picture's size, and go before a new one is
    // asked for.
    weg.swap(v.c_bloecke);
  }
  for (const auto& b : weg) std::free(b.p);
  void* p = std::malloc(bytes);
  if (p) {
    grosse_seiten(p, bytes);
    std::lock_guard<std::mutex> s(v_->sperre);
    Vorrat::zaehlen(v_->c_gebrauch, bytes, true);
  }
  return p;
}

void Bildspeicher::c_behalten(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes == 0) bytes = 1;
  std::vector<Block> weg;
  try {
    Vorrat& v = *v_;
    std::lock_guard<std::mutex> s(v.sperre);
    Vorrat::zaehlen(v.c_gebrauch, bytes, false);
    if (v.c_halten && bytes <= v.bytes_max) {
      weg.reserve(v.c_bloecke.size() + 1);
      v.c_bloecke.push_back(Block{p, bytes});
      p = nullptr;
      v.c_kuerzen(v.c_hoechstens(), weg);
    }
  } catch (...) {
  }
  std::free(p);
  for (const auto& b : weg) std::free(b.p);
  v_->freigegeben.notify_all();
}

void Bildspeicher::c_frei_abwarten(std::size_t bytes, std::chrono::milliseconds hoechstens) noexcept {
  if (bytes == 0) bytes = 1;
  Vorrat& v = *v_;
  v.abwarten(hoechstens, [&] { return !v.c_gebraucht(bytes) || v.c_gehalten(bytes); });
}

void Bildspeicher::c_vergessen(std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  {
    std::lock_guard<std::mutex> s(v_->sperre);
    Vorrat::zaehlen(v_->c_gebrauch, bytes, false);
  }
  v_->freigegeben.notify_all();
}

void c_block_abwarten(std::size_t bytes, std::chrono::milliseconds hoechstens) noexcept {
  if (Bildspeicher* s = im_einsatz.load()) s->c_frei_abwarten(bytes, hoechstens);
}

void c_block_vergessen(std::size_t bytes) noexcept {
  if (Bildspeicher* s = im_einsatz.load()) s->c_vergessen(bytes);
}

bool Bildspeicher::erwarten(std::size_t bytes) noexcept {
  if (bytes < GROSS) return false;
  bytes = gerundet(bytes);
  Vorrat& v = *v_;
  std::lock_guard<std::mutex> s(v.sperre);
  const bool da = v.gebraucht(bytes) || v.gehalten(bytes);
  if (da) v.erwartet = bytes;
  return da;
}

void Bildspeicher::erwartung_aufheben(std::size_t bytes) noexcept {
  if (bytes < GROSS) return;
  bytes = gerundet(bytes);
  Vorrat& v = *v_;
  std::lock_guard<std::mutex> s(v.sperre);
  if (v.erwartet == bytes) v.erwartet = 0;
}

}  // namespace quorvel
