#include "develop/speicher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel {

namespace {

constexpr std::size_t GROSS = std::size_t{4} << 20;       // from here on: huge pages, kept
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Freed large blocks, kept for the next request of the same size. A conversion allocates and
// frees images of the same few sizes again and again (and a batch does so for every file):
// a kept block's pages are mapped already, while fresh memory is faulted in page by page,
// which costs more than many a stage itself (on Windows, and most of all under Wine, even
// more than on Linux). Bounded in count and bytes; emptied when the system runs short.
constexpr std::size_t VORRAT_BLOECKE = 4;
constexpr std::size_t VORRAT_BYTES = std::size_t{1} << 30;

struct Vorrat {
  struct Block {
    void* p;
    std::size_t bytes;
  };
  std::mutex sperre;
  std::vector<Block> bloecke;  // the most recently freed last
  std::size_t bytes = 0;
  // How many blocks of each size are in use, for the few sizes there are (without taking memory
  // of its own: a size beyond them is not counted, and is never seen in use).
  struct Gebrauch {
    std::size_t bytes = 0;
    std::size_t anzahl = 0;
  };
  std::array<Gebrauch, 16> gebrauch{};
  std::size_t erwartet = 0;  // the size a later request will ask for, or 0

  void in_gebrauch(std::size_t b, bool dazu) noexcept {
    Gebrauch* frei = nullptr;
    for (auto& g : gebrauch) {
      if (g.anzahl > 0 && g.bytes == b) {
        g.anzahl = dazu ? g.anzahl + 1 : g.anzahl - 1;
        return;
      }
      if (g.anzahl == 0 && !frei) frei = &g;
    }
    if (dazu && frei) *frei = {b, 1};
  }
  bool gebraucht(std::size_t b) const noexcept {
    return std::any_of(gebrauch.begin(), gebrauch.end(),
                       [b](const Gebrauch& g) { return g.anzahl > 0 && g.bytes == b; });
  }
  // Takes every kept block out, but the latest of the awaited size.
  std::vector<Block> herausnehmen() noexcept {
    std::vector<Block> weg;
    weg.swap(bloecke);
    bytes = 0;
    const auto bleibt = std::find_if(weg.rbegin(), weg.rend(),
                                     [this](const Block& b) { return erwartet != 0 && b.bytes == erwartet; });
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

// glibc serves requests above its mmap threshold with fresh mappings, each faulted in anew and
// unmapped on free. It raises that threshold by itself once a large mapped block is freed,
// which the kept blocks no longer are: without this, OpenCV's working images of a few MiB
// would be mapped and faulted in again for every strip. Set once to the most glibc would have
// raised it to.
void c_heap_einstellen() noexcept {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

Vorrat& vorrat() {
  static auto* v = [] {
    c_heap_einstellen();
    return new Vorrat;  // never destroyed: blocks may be freed while the program ends
  }();
  return *v;
}

std::size_t gerundet(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

void* vom_system(std::size_t bytes) noexcept {
#if defined(_WIN32)
  return _aligned_malloc(bytes, 64);
#else
  void* p = std::aligned_alloc(bytes >= GROSS ? HUGE_PAGE : 64, bytes);
#if defined(MADV_HUGEPAGE)
  if (p && bytes >= GROSS) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
#endif
}

void ans_system(void* p) noexcept {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace

void* _gross_anfordern(std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  if (bytes < GROSS) return vom_system((bytes + 63) / 64 * 64);
  bytes = gerundet(bytes);
  Vorrat& v = vorrat();
  {
    std::lock_guard<std::mutex> s(v.sperre);
    if (v.erwartet == bytes) v.erwartet = 0;
    for (auto it = v.bloecke.rbegin(); it != v.bloecke.rend(); ++it)
      if (it->bytes == bytes) {
        void* p = it->p;
        v.bytes -= bytes;
        v.bloecke.erase(std::next(it).base());
        v.in_gebrauch(bytes, true);
        return p;
      }
  }
  // A size that is not kept: what is kept goes back first, so that kept blocks never add to
  // the memory a conversion needs at its peak.
  _gross_vorrat_leeren();
  void* p = vom_system(bytes);
  if (p) {
    std::lock_guard<std::mutex> s(v.sperre);
    v.in_gebrauch(bytes, true);
  }
  return p;
}

void _gross_freigeben(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < GROSS) {
    ans_system(p);
    return;
  }
  bytes = gerundet(bytes);
  std::vector<void*> weg;
  try {
    Vorrat& v = vorrat();
    std::lock_guard<std::mutex> s(v.sperre);
    v.in_gebrauch(bytes, false);
    if (bytes <= VORRAT_BYTES) {
      v.bloecke.push_back({p, bytes});
      v.bytes += bytes;
      p = nullptr;
      // The oldest go first when there are too many.
      while (v.bloecke.size() > VORRAT_BLOECKE || v.bytes > VORRAT_BYTES) {
        weg.push_back(v.bloecke.front().p);
        v.bytes -= v.bloecke.front().bytes;
        v.bloecke.erase(v.bloecke.begin());
      }
    }
  } catch (...) {
  }
  if (p) ans_system(p);
  for (void* w : weg) ans_system(w);
}

void _gross_vorrat_leeren() noexcept {
  std::vector<Vorrat::Block> weg;
  {
    Vorrat& v = vorrat();
    std::lock_guard<std::mutex> s(v.sperre);
    weg = v.herausnehmen();
  }
  for (const auto& b : weg) ans_system(b.p);
}

bool _gross_erwarten(std::size_t bytes) noexcept {
  if (bytes < GROSS) return false;
  bytes = gerundet(bytes);
  Vorrat& v = vorrat();
  std::lock_guard<std::mutex> s(v.sperre);
  const bool da = v.gebraucht(bytes) || std::any_of(v.bloecke.begin(), v.bloecke.end(),
                                                    [bytes](const Vorrat::Block& b) { return b.bytes == bytes; });
  if (da) v.erwartet = bytes;
  return da;
}

void _gross_erwartung_aufheben(std::size_t bytes) noexcept {
  if (bytes < GROSS) return;
  bytes = gerundet(bytes);
  Vorrat& v = vorrat();
  std::lock_guard<std::mutex> s(v.sperre);
  if (v.erwartet == bytes) v.erwartet = 0;
}

}  // namespace quorvel
