#include "develop/speicher.h"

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
    for (auto it = v.bloecke.rbegin(); it != v.bloecke.rend(); ++it)
      if (it->bytes == bytes) {
        void* p = it->p;
        v.bytes -= bytes;
        v.bloecke.erase(std::next(it).base());
        return p;
      }
  }
  // A size that is not kept: what is kept goes back first, so that kept blocks never add to
  // the memory a conversion needs at its peak.
  _gross_vorrat_leeren();
  return vom_system(bytes);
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
    weg.swap(v.bloecke);
    v.bytes = 0;
  }
  for (const auto& b : weg) ans_system(b.p);
}

}  // namespace quorvel
