#pragma once
// What the processor the program runs on can do.

namespace quorvel {

// Whether it has AVX2: the stages built twice, for every x86-64 processor and for AVX2, then
// take the second. Asked of the processor once.
bool mit_avx2() noexcept;
// Whether it has AVX2 and FMA both.
bool mit_avx2_fma() noexcept;

}  // namespace quorvel
