#pragma once
// The colour step LibRaw's processing ends with (its convert_to_rgb), on LibRaw's four-sample
// pixels in place: each pixel's camera colours through the matrix to sRGB, the sum in float in
// LibRaw's order, cut to an int and clipped to 16 bits; where the highlight blending was left
// to it, a pixel with a sample above the clip level blended first.

#include <cstddef>
#include <cstdint>

namespace quorvel {

struct Farbschritt {
  float m[3][4] = {};
  bool mischen = false;  // blend the highlights first
  int grenze = 0;        // their clip level (lichter_grenze)

  // One pixel's three new samples into w.
  void operator()(const std::uint16_t* p, std::uint16_t* w) const noexcept;
  // n pixels in place, their fourth samples kept: several at a time (with AVX2 where the
  // processor has it, else SSE2), the same samples as one at a time.
  void an_ort(std::uint16_t (*bild)[4], std::ptrdiff_t n) const noexcept;
};

// an_ort by one form, for the tests that compare them: 0 one pixel at a time, 1 SSE2, 2 AVX2
// (the form below where the build or the processor lacks it).
void _farbschritt_an_ort_mit(int form, const Farbschritt& f, std::uint16_t (*bild)[4], std::ptrdiff_t n) noexcept;

}  // namespace quorvel
