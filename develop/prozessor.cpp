/*
 * Each query caches its answer in a static; builds without __x86_64__ report false.
 */
#include "develop/prozessor.h"

namespace quorvel {

bool mit_avx2() noexcept {
#if defined(__x86_64__)
  static const bool ja = __builtin_cpu_supports("avx2");
  return ja;
#else
  return false;
#endif
}

bool mit_avx2_fma() noexcept {
#if defined(__x86_64__)
  // AVX2 alone does not imply FMA.
  static const bool ja = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return ja;
#else
  return false;
#endif
}

}  // namespace quorvel
