#pragma once
// Colour helpers: Rec. 709 luminance and the sRGB transfer curve, all in 32-bit float.

#include "develop/bilder.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

// Y = 0.2126 R + 0.7152 G + 0.0722 B of linear values.
inline float luminanz(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// Luminance of every pixel of lin.
Kanalbild luminanz(const LinearBild& lin);

// sRGB-encoded value (clipped to 0…1) → linear light.
inline float srgb_zu_linear(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// Linear light (clipped to 0…1) → sRGB-encoded value.
inline float linear_zu_srgb(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x <= 0.0031308f ? 12.92f * x
                         : 1.055f * std::pow(x, static_cast<float>(0.4166666666666667)) - 0.055f;
}

// One linear sample → its 8-bit sRGB code: linear_zu_srgb(x) × 255 + 0.5, truncated.
inline std::uint8_t linear_zu_srgb8(float x) {
  return static_cast<std::uint8_t>(linear_zu_srgb(x) * 255.0f + 0.5f);
}

// The 8-bit encoding of a linear image (samples outside 0…1 are clipped).
Srgb8Bild srgb8_kodieren(const LinearBild& lin);

// An 8-bit sRGB image decoded back to linear light: srgb_zu_linear(code / 255).
LinearBild srgb8_dekodieren(const Srgb8Bild& bild);

}  // namespace quorvel
