#pragma once
// The gain map: how many stops brighter than the SDR picture the scene really was.

#include "develop/bilder.h"
#include "develop/bytes.h"

namespace quorvel {

inline constexpr double GAINMAP_MAX_EV = 2.0;
inline constexpr int GAINMAP_JPEG_Q = 90;

struct Gainmap {
  Kanalbild karte;     // 0…1: 0 stands for g_min stops, 1 for g_max stops, linearly
  double g_min = 0.0;  // always 0
  double g_max = 0.25; // 0.25…max_ev stops
};

// The map of log2 gains between the HDR side (aligned to the SDR side at the 25th percentile of
// luminance) and the SDR side, normalised by its 99.5th percentile. Both images the same size.
Gainmap gainmap_berechnen(const LinearBild& hdr_lin, const LinearBild& sdr_lin,
                          double max_ev = GAINMAP_MAX_EV);

// The same map with the SDR side as the 8-bit sRGB picture itself: the very values of
// gainmap_berechnen(hdr_lin, srgb8_dekodieren(sdr8)), without the decoded copy.
Gainmap gainmap_berechnen(const LinearBild& hdr_lin, const Srgb8Bild& sdr8,
                          double max_ev = GAINMAP_MAX_EV);

}  // namespace quorvel
