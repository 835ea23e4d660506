/*
 * Makes the encoded gain map from the HDR and SDR pictures, then joins it with the primary JPEG;
 * the three-argument ultrahdr_bauen chains the two steps.
 */
#include "ultrahdr/datei.h"

#include "develop/ausgabe/groesse.h"
#include "develop/ausgabe/jpeg.h"
#include "develop/farbe/farbe.h"
#include "ultrahdr/gainmap.h"
#include "ultrahdr/zusammensetzen.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel {

GainmapJpg gainmap_jpg(const LinearBild& hdr_seite, const Srgb8Bild& srgb8) {
  Gainmap gm = gainmap_berechnen(hdr_seite, srgb8);
  // Halves round down but stay at least 1: 3 x 5 becomes 1 x 2.
  const int b = std::max(1, srgb8.breite / 2), h = std::max(1, srgb8.hoehe / 2);
  // Only the map is moved out; g_min and g_max stay readable for the return.
  const Kanalbild halb = kanal_skalieren(std::move(gm.karte), b, h);

  // Rounds to the nearest code: 0.5 becomes 128.
  std::vector<std::uint8_t> acht(halb.daten.size());
  for (std::size_t i = 0; i < acht.size(); ++i)
    acht[i] = static_cast<std::uint8_t>(std::clamp(halb.daten[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  return {_jpg_grau_bytes(acht.data(), b, h, GAINMAP_JPEG_Q), gm.g_min, gm.g_max};
}

UltraHdrDatei ultrahdr_bauen(const GainmapJpg& karte, const Bytes& primaer_jpg) {
  return {ultrahdr_zusammensetzen(primaer_jpg, karte.jpg, karte.g_min, karte.g_max), karte.g_max};
}

UltraHdrDatei ultrahdr_bauen(const LinearBild& hdr_seite, const Srgb8Bild& srgb8,
                             const Bytes& primaer_jpg) {
  return ultrahdr_bauen(gainmap_jpg(hdr_seite, srgb8), primaer_jpg);
}

}  // namespace quorvel
