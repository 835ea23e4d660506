#pragma once
// The Ultra HDR file of a converted picture: its gain map computed, encoded and put together
// with the primary JPEG.

#include "develop/bilder.h"
#include "develop/bytes.h"

namespace quorvel {

struct UltraHdrDatei {
  Bytes bytes;        // the finished file
  double g_max = 0.0; // headroom in stops
};

// The gain map of a picture, encoded, with its range in stops: hdr_seite is the developed
// image before tone mapping at the output size, srgb8 the primary's final pixels. Needs no
// primary JPEG, so it can be made while that is encoded.
struct GainmapJpg {
  Bytes jpg;
  double g_min = 0.0, g_max = 0.0;
};
GainmapJpg gainmap_jpg(const LinearBild& hdr_seite, const Srgb8Bild& srgb8);

// The Ultra HDR file around the primary JPEG and its gain map.
UltraHdrDatei ultrahdr_bauen(const GainmapJpg& karte, const Bytes& primaer_jpg);
UltraHdrDatei ultrahdr_bauen(const LinearBild& hdr_seite, const Srgb8Bild& srgb8,
                             const Bytes& primaer_jpg);

}  // namespace quorvel
