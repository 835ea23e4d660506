#pragma once
// The gain map: how many stops brighter than the SDR picture the scene really was.

#include "develop/bilder.h"
#include "develop/jpeg.h"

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

struct UltraHdrDatei {
  Bytes bytes;        // the finished file
  double g_max = 0.0; // headroom in stops
};

// The Ultra HDR file around the primary JPEG: hdr_seite is the developed image before tone
// mapping at the output size, srgb8 the primary's final pixels.
UltraHdrDatei ultrahdr_bauen(const LinearBild& hdr_seite, const Srgb8Bild& srgb8,
                             const Bytes& primaer_jpg);

}  // namespace quorvel
