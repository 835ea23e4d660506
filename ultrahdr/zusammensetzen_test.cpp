/*
 * These tests pin the bytes the Ultra HDR builders emit and then check that a finished file's
 * index agrees with its contents. The text and segment tests compare one builder's output with
 * values written out by hand. The file tests build small JPEGs in memory, join them and read the
 * index back through little-endian and big-endian helpers. The last group pads a primary to a
 * chosen length or damages a finished index to probe how the gain map's offset is patched.
 */
#include "ultrahdr/zusammensetzen.h"

#include "develop/ausgabe/icc.h"
#include "develop/ausgabe/jpeg.h"
#include "testhilfe/testhilfe.h"
#include "ultrahdr/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

const std::string RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string HDRGM = "http://ns.adobe.com/hdr-gain-map/1.0/";

Bytes kleines_jpeg(int b, int h, std::uint8_t wert) {
  Srgb8Bild s = bild_anlegen<Srgb8Bild>(b, h);
  std::fill(s.daten.begin(), s.daten.end(), wert);
  return _jpg_bytes(s, 90, _srgb_icc(), std::nullopt);
}

// One component per pixel, so the gain map can later be checked to decode with a single component.
Bytes graue_karte(int b, int h) {
  std::vector<std::uint8_t> k(static_cast<std::size_t>(b * h), 77);
  return _jpg_grau_bytes(k.data(), b, h, 90);
}

// The top byte is widened before the shift because a value of 0x80 or more shifted by 24 would not
// fit a signed int. Neither reader checks bounds, so p + 3 must lie inside b.
std::uint32_t le32(const Bytes& b, std::size_t p) {
  return b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (static_cast<std::uint32_t>(b[p + 3]) << 24);
}
std::uint32_t be32(const Bytes& b, std::size_t p) {
  return (static_cast<std::uint32_t>(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
}
std::uint16_t be16(const Bytes& b, std::size_t p) { return static_cast<std::uint16_t>((b[p] << 8) | b[p + 1]); }

TEST(Xmp, GainMapTextCharacterForCharacter) {
  // The two stop values are printed with six decimals and g_max appears twice, as GainMapMax and
  // as HDRCapacityMax. Both offsets are EPS_OFFSET.
  EXPECT_EQ(xmp_gainmap(0.0, 1.5),
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + RDF + "\">"
            "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"" + HDRGM + "\" hdrgm:Version=\"1.0\" "
            "hdrgm:GainMapMin=\"0.000000\" hdrgm:GainMapMax=\"1.500000\" hdrgm:Gamma=\"1.0\" "
            "hdrgm:OffsetSDR=\"0.015625\" hdrgm:OffsetHDR=\"0.015625\" hdrgm:HDRCapacityMin=\"0.0\" "
            "hdrgm:HDRCapacityMax=\"1.500000\" hdrgm:BaseRenditionIsHDR=\"False\"/>"
            "</rdf:RDF></x:xmpmeta>");
}

TEST(Xmp, PrimaryTextCharacterForCharacter) {
  // Only the gain map item carries a length, so this text grows with the number of digits in its
  // argument.
  EXPECT_EQ(xmp_primary(12345),
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + RDF + "\">"
            "<rdf:Description rdf:about=\"\" "
            "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
            "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" "
            "xmlns:hdrgm=\"" + HDRGM + "\" hdrgm:Version=\"1.0\">"
            "<Container:Directory><rdf:Seq>"
            "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/></rdf:li>"
            "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"12345\"/></rdf:li>"
            "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>");
}

TEST(Xmp, SegmentHasSignatureAndLength) {
  const Bytes s = _xmp_segment("<a/>");
  // The explicit 29 keeps the terminating NUL, which belongs to the signature; without it the
  // string would stop at 28 characters.
  const std::string signatur("http://ns.adobe.com/xap/1.0/\0", 29);
  ASSERT_EQ(s.size(), 4u + 29u + 4u);
  EXPECT_EQ(s[0], 0xFF);
  EXPECT_EQ(s[1], 0xE1);
  // The length field counts itself and the payload but not the marker: 2 + 29 + 4 = 35 in a
  // segment of 37 bytes.
  EXPECT_EQ(be16(s, 2), 29 + 4 + 2);
  EXPECT_EQ(std::string(s.begin() + 4, s.begin() + 33), signatur);
  EXPECT_EQ(std::string(s.begin() + 33, s.end()), "<a/>");
}

TEST(Mpf, SegmentFieldByField) {
  // 88 is the 90-byte segment without its marker. Offsets inside the index count from the 'I' 'I'
  // at byte 8, not from the segment's start.
  Bytes erwartet = {0xFF, 0xE2, 0x00, 88, 'M', 'P', 'F', 0, 'I', 'I', '*', 0};
  auto le = [&](std::uint32_t v, int n) {
    // Emits the n lowest bytes, least significant first, so le(0xB000, 2) appends 00 B0.
    for (int i = 0; i < n; ++i) erwartet.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le(8, 4);                                           // first IFD
  le(3, 2);                                           // three entries
  le(0xB000, 2); le(7, 2); le(4, 4); erwartet.insert(erwartet.end(), {'0', '1', '0', '0'});
  le(0xB001, 2); le(4, 2); le(1, 4); le(2, 4);
  // The 32 bytes are two entries of 16. They start at 50 because the header takes 8 and the
  // directory 2 + 3 * 12 + 4 = 42.
  le(0xB002, 2); le(7, 2); le(32, 4); le(50, 4);
  le(0, 4);                                           // no next IFD
  // Each entry holds attributes, size, offset and two 16-bit fields. The first image's offset is
  // 0, the second still holds the placeholder.
  le(0x30000, 4); le(1000, 4); le(0, 4); le(0, 2); le(0, 2);
  le(0, 4); le(222, 4); le(0xDEADBEEF, 4); le(0, 2); le(0, 2);
  EXPECT_EQ(_mpf_segment(1000, 222), erwartet);
  EXPECT_EQ(erwartet.size(), 90u);
}

TEST(Iso21496, PrimaryBlockIsNameAndVersions) {
  const Bytes s = _iso_segment_primaer();
  Bytes erwartet = {0xFF, 0xE2, 0x00, 34};
  const std::string name("urn:iso:std:iso:ts:21496:-1\0", 28);
  erwartet.insert(erwartet.end(), name.begin(), name.end());
  erwartet.insert(erwartet.end(), {0, 0, 0, 0});
  EXPECT_EQ(s, erwartet);
  EXPECT_EQ(s.size(), ISO_VERSION_SEGMENT_LAENGE);
}

TEST(Iso21496, GainMapBlockParsedBackFieldByField) {
  const Bytes s = _iso_segment_gainmap(0.0, 1.75);
  ASSERT_EQ(s.size(), 4u + 28u + 5u + 7u * 8u);
  EXPECT_EQ(be16(s, 2), s.size() - 2);
  EXPECT_EQ(std::string(s.begin() + 4, s.begin() + 32), std::string("urn:iso:std:iso:ts:21496:-1\0", 28));
  std::size_t p = 32;
  EXPECT_EQ(be16(s, p), 0); EXPECT_EQ(be16(s, p + 2), 0);  // versions
  EXPECT_EQ(s[p + 4], 0x40);                               // flags
  p += 5;
  // Numerator and denominator pairs: 1.75 stops become 1750000/1000000, and 1/64 is EPS_OFFSET.
  // The map's maximum is also written as the second headroom value, hence the repeated pair.
  const std::pair<std::int64_t, std::uint32_t> erwartet[] = {
      {0, 1}, {1750000, 1000000}, {0, 1000000}, {1750000, 1000000}, {1, 1}, {1, 64}, {1, 64}};
  for (const auto& [zaehler, nenner] : erwartet) {
    EXPECT_EQ(static_cast<std::int32_t>(be32(s, p)), zaehler) << p;
    EXPECT_EQ(be32(s, p + 4), nenner) << p;
    p += 8;
  }
}

// The parts of a finished file the checks below look at.
struct Gelesen {
  // endian is the file position that MP offsets count from; gainmap_soi is that position plus
  // offset2, so it is absolute.
  std::size_t endian, gainmap_soi;
  std::uint32_t groesse1, groesse2, offset2;
};

Gelesen lesen(const Bytes& datei) {
  const auto mpf = finden(datei, {"MPF\0", 4}, 0);
  EXPECT_TRUE(mpf.has_value());
  Gelesen g{};
  g.endian = *mpf + 4;
  // Entry 1 starts 50 bytes after the byte-order mark and entry 2 another 16 on; within an entry
  // the size is at +4 and the offset at +8.
  const std::size_t eintraege = g.endian + 50;
  g.groesse1 = le32(datei, eintraege + 4);
  g.groesse2 = le32(datei, eintraege + 16 + 4);
  g.offset2 = le32(datei, eintraege + 16 + 8);
  g.gainmap_soi = g.endian + g.offset2;
  return g;
}

TEST(UltraHdr, FinishedFileIndexesBothImagesConsistently) {
  const Bytes primaer = kleines_jpeg(40, 30, 120), karte = graue_karte(20, 15);
  const Bytes datei = ultrahdr_zusammensetzen(primaer, karte, 0.0, 1.5);
  const Gelesen g = lesen(datei);

  // The segments stand directly after the SOI, ahead of the primary's own segments.
  const Bytes xmp = _xmp_segment(xmp_primary(g.groesse2));
  ASSERT_TRUE(std::equal(xmp.begin(), xmp.end(), datei.begin() + 2));
  // 2 bytes of SOI, the XMP segment, then 4 bytes of marker and length and 4 of "MPF" with its
  // NUL.
  EXPECT_EQ(g.endian, 2 + xmp.size() + 8);
  const Bytes iso = _iso_segment_primaer();
  EXPECT_TRUE(std::equal(iso.begin(), iso.end(), datei.begin() + 2 + static_cast<long>(xmp.size()) + 90));
  // The primary's own SOI is skipped on both sides, since the file has just one in front of the
  // inserted segments.
  EXPECT_TRUE(std::equal(primaer.begin() + 2, primaer.end(),
                         datei.begin() + 2 + static_cast<long>(xmp.size() + 90 + iso.size())));

  EXPECT_EQ(g.groesse1, g.gainmap_soi);                  // entry 1 = the primary's length
  EXPECT_EQ(datei[g.gainmap_soi], 0xFF);
  EXPECT_EQ(datei[g.gainmap_soi + 1], 0xD8);
  EXPECT_EQ(g.groesse2, datei.size() - g.gainmap_soi);   // entry 2 = the gain map's length
  EXPECT_NE(xmp_primary(g.groesse2).find("Item:Length=\"" + std::to_string(g.groesse2) + "\""),
            std::string::npos);

  // The gain map begins with its XMP and ISO segments, then the original map after its SOI.
  const Bytes gm(datei.begin() + static_cast<long>(g.gainmap_soi), datei.end());
  const Bytes gm_xmp = _xmp_segment(xmp_gainmap(0.0, 1.5));
  const Bytes gm_iso = _iso_segment_gainmap(0.0, 1.5);
  EXPECT_TRUE(std::equal(gm_xmp.begin(), gm_xmp.end(), gm.begin() + 2));
  EXPECT_TRUE(std::equal(gm_iso.begin(), gm_iso.end(), gm.begin() + 2 + static_cast<long>(gm_xmp.size())));
  // Compared from the end, so this holds only if nothing follows the original map's bytes.
  EXPECT_TRUE(std::equal(karte.begin() + 2, karte.end(), gm.end() - static_cast<long>(karte.size() - 2)));

  // Both images still decode.
  const Bytes p(datei.begin(), datei.begin() + static_cast<long>(g.gainmap_soi));
  EXPECT_EQ(test::jpeg_dekodieren(p).breite, 40);
  EXPECT_EQ(test::jpeg_dekodieren(gm).komponenten, 1);
}

TEST(UltraHdr, NonJpegInputsAreRefused) {
  const Bytes jpg = kleines_jpeg(8, 8, 10);
  const Bytes kein = {'P', 'N', 'G', 0};
  // A bad primary, a bad map and an empty primary must all give the same message.
  for (const auto& [p, g] : {std::pair{kein, jpg}, std::pair{jpg, kein}, std::pair{Bytes{}, jpg}}) {
    try {
      ultrahdr_zusammensetzen(p, g, 0.0, 1.0);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Eingaben sind keine JPEGs.");
    }
  }
}

// A primary padded with a comment so that the finished primary is exactly `laenge` bytes.
Bytes primaer_mit_laenge(std::size_t laenge, const Bytes& karte) {
  Bytes p = kleines_jpeg(16, 16, 50);
  // The finished map's length is needed first, because its digits in the primary's XMP affect how
  // much padding is left. The range 0.0 to 1.0 must match the one the caller assembles with.
  const std::size_t gm_laenge = karte.size() + _xmp_segment(xmp_gainmap(0.0, 1.0)).size() +
                                _iso_segment_gainmap(0.0, 1.0).size();
  const std::size_t zusatz =
      _xmp_segment(xmp_primary(gm_laenge)).size() + MPF_SEGMENT_LAENGE + ISO_VERSION_SEGMENT_LAENGE;
  // Unsigned arithmetic: laenge must be at least the inserted segments plus the small JPEG.
  std::size_t fehlt = laenge - zusatz - p.size();
  Bytes kommentare;
  while (fehlt > 0) {
    // A segment's length field has 16 bits, so the padding is split. A gap of 121000 gives 60000,
    // 60000 and 1000, the last with 996 payload bytes and a length field of 998. The final piece
    // needs at least 4 bytes for its header.
    const std::size_t n = std::min<std::size_t>(fehlt, 60000);
    const std::size_t nutz = n - 4;  // marker and length
    kommentare.insert(kommentare.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((nutz + 2) >> 8),
                                         static_cast<std::uint8_t>(nutz + 2)});
    kommentare.insert(kommentare.end(), nutz, 'x');
    fehlt -= n;
  }
  p.insert(p.begin() + 2, kommentare.begin(), kommentare.end());
  return p;
}

TEST(MpfOffsetPatchen, FfD8InsideTheMpfSizesIsNotTakenForTheGainMap) {
  // Low 16 bits 0xD8FF: little-endian the size field reads FF D8 … inside the MPF segment.
  const Bytes karte = graue_karte(8, 8);
  // 121087 bytes, stored as FF D8 01 00.
  const std::size_t laenge = 0x1D8FF;
  const Bytes datei = ultrahdr_zusammensetzen(primaer_mit_laenge(laenge, karte), karte, 0.0, 1.0);
  const Gelesen g = lesen(datei);
  ASSERT_EQ(g.groesse1, laenge);
  // The search starts at 2 to pass the file's own SOI. The size field lies at endian + 54, so a
  // plain scan for FF D8 would stop there.
  ASSERT_TRUE(finden(datei, {"\xFF\xD8", 2}, 2).value() < g.endian + 60);  // the trap is there
  EXPECT_EQ(g.gainmap_soi, laenge);
  EXPECT_EQ(datei[g.gainmap_soi], 0xFF);
  EXPECT_EQ(datei[g.gainmap_soi + 1], 0xD8);
}

TEST(MpfOffsetPatchen, RefusesBuffersWithoutIndexOrPlaceholderAndLeavesThem) {
  const Bytes jpg = kleines_jpeg(8, 8, 10);
  Bytes ohne_mpf = jpg;
  // Two JPEGs back to back have a second SOI but no index, so a start of image alone must not be
  // enough.
  ohne_mpf.insert(ohne_mpf.end(), jpg.begin(), jpg.end());
  Bytes kopie = ohne_mpf;
  EXPECT_FALSE(mpf_offset_patchen(kopie));
  EXPECT_EQ(kopie, ohne_mpf);

  Bytes fertig = ultrahdr_zusammensetzen(jpg, graue_karte(4, 4), 0.0, 1.0);
  kopie = fertig;
  EXPECT_FALSE(mpf_offset_patchen(kopie));  // already patched: no placeholder left
  EXPECT_EQ(kopie, fertig);

  // A primary size in MP entry 1 that disagrees with the real structure fails the check.
  Bytes falsch = ultrahdr_zusammensetzen(jpg, graue_karte(4, 4), 0.0, 1.0);
  const Gelesen g = lesen(falsch);
  // Without the placeholder the call would already be refused for that reason, and the size
  // comparison would go untested.
  set_le32(falsch, g.endian + 50 + 8 + 16, MPF_PLATZHALTER);  // placeholder back
  set_le32(falsch, g.endian + 50 + 4, g.groesse1 + 2);         // wrong primary size
  kopie = falsch;
  EXPECT_FALSE(mpf_offset_patchen(kopie));
  EXPECT_EQ(kopie, falsch);
}

}  // namespace
}  // namespace quorvel
