#include "ultrahdr/zusammensetzen.h"

#include "ultrahdr/bytes.h"
#include "texte/texte.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

// GCC 12 takes std::vector<uint8_t>::insert into a vector it has just grown for an overflow
// (its bugs 105329 and 107852); the copies here are bounded by the vectors' own sizes.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

namespace quorvel {

namespace {

constexpr std::string_view XMP_SIGNATUR{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view ISO_NAME{"urn:iso:std:iso:ts:21496:-1\0", 28};
constexpr std::string_view NS_RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view NS_CONTAINER = "http://ns.google.com/photos/1.0/container/";
constexpr std::string_view NS_ITEM = "http://ns.google.com/photos/1.0/container/item/";
constexpr std::string_view NS_HDRGM = "http://ns.adobe.com/hdr-gain-map/1.0/";

bool ist_jpeg(const Bytes& b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

// A finished segment: the two marker bytes, then the big-endian length of what follows plus 2.
Bytes segment(std::uint8_t marker, const Bytes& nutzdaten) {
  if (nutzdaten.size() + 2 > 0xFFFF) throw std::runtime_error(T("segment_zu_gross"));
  Bytes s = {0xFF, marker};
  put_be16(s, static_cast<std::uint16_t>(nutzdaten.size() + 2));
  s.insert(s.end(), nutzdaten.begin(), nutzdaten.end());
  return s;
}

// A ratio with a fixed denominator of one million, for the headroom values.
std::uint32_t millionstel(double wert) {
  return static_cast<std::uint32_t>(std::llround(std::max(0.0, wert) * 1e6));
}

}  // namespace

Bytes _xmp_segment(std::string_view xml) {
  Bytes nutzdaten(XMP_SIGNATUR.begin(), XMP_SIGNATUR.end());
  nutzdaten.insert(nutzdaten.end(), xml.begin(), xml.end());
  return segment(0xE1, nutzdaten);
}

std::string xmp_primary(std::size_t gainmap_laenge) {
  return fmt::format(
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{}">)"
      R"(<rdf:Description rdf:about="" xmlns:Container="{}" xmlns:Item="{}" xmlns:hdrgm="{}" hdrgm:Version="1.0">)"
      R"(<Container:Directory><rdf:Seq>)"
      R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="Primary" Item:Mime="image/jpeg"/></rdf:li>)"
      R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="GainMap" Item:Mime="image/jpeg" Item:Length="{}"/></rdf:li>)"
      R"(</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>)",
      NS_RDF, NS_CONTAINER, NS_ITEM, NS_HDRGM, gainmap_laenge);
}

std::string xmp_gainmap(double g_min, double g_max) {
  return fmt::format(
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{}">)"
      R"(<rdf:Description rdf:about="" xmlns:hdrgm="{}" hdrgm:Version="1.0")"
      R"( hdrgm:GainMapMin="{:.6f}" hdrgm:GainMapMax="{:.6f}" hdrgm:Gamma="1.0")"
      R"( hdrgm:OffsetSDR="{:.6f}" hdrgm:OffsetHDR="{:.6f}" hdrgm:HDRCapacityMin="0.0")"
      R"( hdrgm:HDRCapacityMax="{:.6f}" hdrgm:BaseRenditionIsHDR="False"/>)"
      R"(</rdf:RDF></x:xmpmeta>)",
      NS_RDF, NS_HDRGM, g_min, g_max, EPS_OFFSET, EPS_OFFSET, g_max);
}

Bytes _mpf_segment(std::uint32_t primaer_laenge, std::uint32_t gainmap_laenge) {
  Bytes s;
  s.reserve(MPF_SEGMENT_LAENGE);
  put_be16(s, 0xFFE2);                      // APP2 marker
  put_be16(s, 88);                          // segment length
  put_text(s, {"MPF\0", 4});                // identifier
  put_text(s, {"II*\0", 4});                // MP endian field: offsets count from here
  put_le32(s, 8);                           // offset of the first IFD
  put_le16(s, 3);                           // number of IFD entries
  put_le16(s, 0xB000); put_le16(s, 7); put_le32(s, 4); put_text(s, "0100");  // MPFVersion
  put_le16(s, 0xB001); put_le16(s, 4); put_le32(s, 1); put_le32(s, 2);       // NumberOfImages
  put_le16(s, 0xB002); put_le16(s, 7); put_le32(s, 32); put_le32(s, 50);     // MPEntry at 50
  put_le32(s, 0);                           // no next IFD
  put_le32(s, 0x030000);                    // entry 1: baseline MP primary image
  put_le32(s, primaer_laenge);              //   its size
  put_le32(s, 0);                           //   its offset: the primary starts the file
  put_le16(s, 0); put_le16(s, 0);           //   no dependent images
  put_le32(s, 0);                           // entry 2: the gain map
  put_le32(s, gainmap_laenge);              //   its size
  put_le32(s, MPF_PLATZHALTER);             //   its offset, patched once the file is complete
  put_le16(s, 0); put_le16(s, 0);           //   no dependent images
  return s;
}

Bytes _iso_segment_primaer() {
  Bytes n(ISO_NAME.begin(), ISO_NAME.end());
  put_be16(n, 0);  // minimum version a reader needs
  put_be16(n, 0);  // writer version
  return segment(0xE2, n);
}

Bytes _iso_segment_gainmap(double g_min, double g_max) {
  Bytes n(ISO_NAME.begin(), ISO_NAME.end());
  put_be16(n, 0);     // minimum version a reader needs
  put_be16(n, 0);     // writer version
  n.push_back(0x40);  // one channel, gain applied in the base image's colour space, base is SDR,
                      // a denominator per value
  put_be32(n, 0); put_be32(n, 1);                         // base HDR headroom 0/1
  put_be32(n, millionstel(g_max)); put_be32(n, 1000000);  // alternate HDR headroom g_max
  put_be32(n, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(g_min * 1e6))));
  put_be32(n, 1000000);                                   // gain map min g_min (0/1 for g_min 0)
  put_be32(n, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(g_max * 1e6))));
  put_be32(n, 1000000);                                   // gain map max g_max
  put_be32(n, 1); put_be32(n, 1);                         // gamma 1/1
  put_be32(n, 1); put_be32(n, 64);                        // base offset 1/64
  put_be32(n, 1); put_be32(n, 64);                        // alternate offset 1/64
  return segment(0xE2, n);
}

bool mpf_offset_patchen(Bytes& datei) {
  const std::optional<std::size_t> mpf = finden(datei, {"MPF\0", 4}, 0);
  if (!mpf) return false;
  const std::size_t endian = *mpf + 4;
  const std::uint8_t platzhalter[] = {0xEF, 0xBE, 0xAD, 0xDE};
  const std::optional<std::size_t> stelle =
      finden(datei, {reinterpret_cast<const char*>(platzhalter), 4}, *mpf);
  if (!stelle || *stelle + 4 > datei.size()) return false;

  // The gain map starts where the primary image ends: walk the primary's segments and scan
  // from its start to its end of image. FF D8 may occur earlier as data (inside the MPF sizes,
  // for one), so a search for the next FF D8 is not enough.
  const std::optional<std::size_t> soi = finden(datei, {"\xFF\xD8", 2}, 0);
  if (!soi) return false;
  const std::optional<std::size_t> ende = jpeg_ende(datei, *soi);
  if (!ende || *ende + 2 > datei.size() || datei[*ende] != 0xFF || datei[*ende + 1] != 0xD8)
    return false;
  const std::optional<std::uint32_t> primaer_laenge = mp_eintrag_groesse(datei, endian, 0);
  if (!primaer_laenge || *primaer_laenge != *ende - *soi) return false;
  if (*ende < endian || *ende - endian > 0xFFFFFFFFu) return false;

  const auto offset = static_cast<std::uint32_t>(*ende - endian);
  set_le32(datei, *stelle, offset);
  const std::size_t ziel = endian + offset;
  return ziel + 2 <= datei.size() && datei[ziel] == 0xFF && datei[ziel + 1] == 0xD8;
}

Bytes ultrahdr_zusammensetzen(const Bytes& primaer_jpg, const Bytes& gainmap_jpg, double g_min,
                              double g_max) {
  if (!ist_jpeg(primaer_jpg) || !ist_jpeg(gainmap_jpg))
    throw std::runtime_error("Eingaben sind keine JPEGs.");

  const Bytes gm_xmp = _xmp_segment(xmp_gainmap(g_min, g_max));
  const Bytes gm_iso = _iso_segment_gainmap(g_min, g_max);
  Bytes gainmap = {gainmap_jpg[0], gainmap_jpg[1]};
  gainmap.insert(gainmap.end(), gm_xmp.begin(), gm_xmp.end());
  gainmap.insert(gainmap.end(), gm_iso.begin(), gm_iso.end());
  gainmap.insert(gainmap.end(), gainmap_jpg.begin() + 2, gainmap_jpg.end());

  const Bytes p_xmp = _xmp_segment(xmp_primary(gainmap.size()));
  const Bytes p_iso = _iso_segment_primaer();
  const std::size_t primaer_laenge =
      p_xmp.size() + primaer_jpg.size() + MPF_SEGMENT_LAENGE + p_iso.size();
  if (primaer_laenge > 0xFFFFFFFFu || gainmap.size() > 0xFFFFFFFFu)
    throw std::runtime_error(T("mpf_zu_gross"));
  const Bytes mpf = _mpf_segment(static_cast<std::uint32_t>(primaer_laenge),
                                 static_cast<std::uint32_t>(gainmap.size()));

  Bytes datei;
  datei.reserve(primaer_laenge + gainmap.size());
  datei.insert(datei.end(), primaer_jpg.begin(), primaer_jpg.begin() + 2);
  datei.insert(datei.end(), p_xmp.begin(), p_xmp.end());
  datei.insert(datei.end(), mpf.begin(), mpf.end());
  datei.insert(datei.end(), p_iso.begin(), p_iso.end());
  datei.insert(datei.end(), primaer_jpg.begin() + 2, primaer_jpg.end());
  datei.insert(datei.end(), gainmap.begin(), gainmap.end());

  if (!mpf_offset_patchen(datei))
    throw std::runtime_error(
        "Ultra-HDR-Selbstpruefung fehlgeschlagen (MPF-Offset zeigt nicht auf die Gain Map).");
  return datei;
}

}  // namespace quorvel
