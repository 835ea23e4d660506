#include "develop/speicher.h"

#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

namespace quorvel {

namespace {

constexpr std::size_t GROSS = std::size_t{4} << 20;       // from here on: huge pages
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

}  // namespace

void* _gross_anfordern(std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
#if defined(_WIN32)
  return _aligned_malloc(bytes, 64);
#else
  if (bytes < GROSS) return std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  const std::size_t gerundet = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* p = std::aligned_alloc(HUGE_PAGE, gerundet);
#if defined(MADV_HUGEPAGE)
  if (p) madvise(p, gerundet, MADV_HUGEPAGE);
#endif
  return p;
#endif
}

void _gross_freigeben(void* p) noexcept {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace quorvel
