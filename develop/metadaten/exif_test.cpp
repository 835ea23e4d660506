/*
 * Runs the EXIF transfer and the Nikon compression reader on sample files and checks what comes
 * out. The transfer's payload is decoded again with Exiv2, so the tests judge the tags a reader
 * would find instead of raw bytes. Failure is covered too: an unreadable file must yield no
 * payload and exactly one notice.
 */
#include "develop/metadaten/metadaten.h"

#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <set>

namespace quorvel {
namespace {

using test::rohdatei;

// Fourteen bytes are the six-byte prefix plus the eight-byte TIFF header. The prefix is skipped
// before decoding because TIFF offsets count from that header.
Exiv2::ExifData lesen(const std::vector<std::uint8_t>& payload) {
  EXPECT_GE(payload.size(), 14u);
  // The explicit length 6 keeps the two NULs, at which a plain C string would end.
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 6), std::string("Exif\0\0", 6));
  Exiv2::ExifData exif;
  Exiv2::ExifParser::decode(exif, payload.data() + 6, static_cast<std::uint32_t>(payload.size() - 6));
  return exif;
}

// Looks the key up with findKey because operator[] on ExifData would add a missing key and so make
// it present.
bool hat(const Exiv2::ExifData& e, const char* key) {
  return e.findKey(Exiv2::ExifKey(key)) != e.end();
}

TEST(ExifUebernehmen, KeepsTheListedTagsSetsOrientationAndSize) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const auto payload = _exif_uebernehmen(
      rohdatei("nikon-d1-synthetic-1024x680-orientation8.nef"), std::pair{3240, 2160});
  ASSERT_TRUE(payload.has_value());
  Exiv2::ExifData e = lesen(*payload);
  EXPECT_EQ(e["Exif.Image.Orientation"].toLong(), 1);
  EXPECT_EQ(e["Exif.Photo.PixelXDimension"].toLong(), 3240);
  EXPECT_EQ(e["Exif.Photo.PixelYDimension"].toLong(), 2160);
  EXPECT_EQ(e["Exif.Image.Make"].toString(), "NIKON CORPORATION");
  EXPECT_EQ(e["Exif.Image.Model"].toString().rfind("NIKON D1", 0), 0u);
  EXPECT_TRUE(hat(e, "Exif.Photo.ExposureTime"));
  EXPECT_TRUE(hat(e, "Exif.Photo.DateTimeOriginal"));

  // The eight tags of IFD0_BEHALTEN, plus 274, which the transfer sets itself. A tag added there
  // must be added here too.
  const std::set<std::uint16_t> ifd0_erlaubt = {271, 272, 274, 282, 283, 296, 305, 306, 315,
                                                0x8769, 0x8825};  // + the writer's pointers
  for (const auto& d : e) {
    const std::string g = d.groupName();
    if (g == "Image") {
      EXPECT_TRUE(ifd0_erlaubt.count(d.tag())) << d.key();
    }
    EXPECT_TRUE(g == "Image" || g == "Photo" || g == "GPSInfo") << d.key();
    EXPECT_NE(d.tag(), 37500) << "maker note kept";
  }
  EXPECT_FALSE(hat(e, "Exif.Thumbnail.JPEGInterchangeFormat"));
  EXPECT_FALSE(hat(e, "Exif.Image.SubIFDs"));
  EXPECT_FALSE(hat(e, "Exif.Image.StripOffsets"));
  EXPECT_FALSE(hat(e, "Exif.Image.GPSTag"));  // no GPS in this file
}

TEST(ExifUebernehmen, GpsAndArtistArriveWhenPresent) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const auto payload =
      _exif_uebernehmen(rohdatei("nikon-d1-synthetic-1024x680-gps-artist.nef"), std::nullopt);
  ASSERT_TRUE(payload.has_value());
  Exiv2::ExifData e = lesen(*payload);
  EXPECT_EQ(e["Exif.Image.Artist"].toString(), "Erika Mustermann");
  EXPECT_EQ(e["Exif.GPSInfo.GPSLatitudeRef"].toString(), "N");
  // Compared as stored, unreduced: 1630/100 is 16.3 seconds.
  EXPECT_EQ(e["Exif.GPSInfo.GPSLatitude"].toString(), "47/1 25/1 1630/100");
  EXPECT_FLOAT_EQ(e["Exif.GPSInfo.GPSAltitude"].toFloat(), 2962.0f);
  // Without a size the dimensions stay as the raw file has them (here: none).
  auto quelle = Exiv2::ImageFactory::open(rohdatei("nikon-d1-synthetic-1024x680-gps-artist.nef").string());
  quelle->readMetadata();
  for (const char* key : {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension"}) {
    // Presence must match both ways; the values are compared only when both sides have the tag.
    ASSERT_EQ(hat(e, key), hat(quelle->exifData(), key)) << key;
    if (hat(e, key)) {
      EXPECT_EQ(e[key].toLong(), quelle->exifData()[key].toLong()) << key;
    }
  }
}

TEST(ExifUebernehmen, UnreadableFileGivesTheNoticeAndNothing) {
  test::TempOrdner temp;
  test::datei_schreiben(temp / "text.nef", {'k', 'e', 'i', 'n', ' ', 'r', 'a', 'w'});
  // One file exists but is no image, the other is missing. Both leave the metadata without EXIF,
  // and the transfer turns the recorded error into the notice.
  for (const auto& datei : {temp / "text.nef", temp / "gibt-es-nicht.nef"}) {
    Hinweise hinweise;
    testing::internal::CaptureStdout();
    const auto payload = _exif_uebernehmen(datei, std::pair{10, 10}, &hinweise);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(payload.has_value()) << datei;
    // Must hold before hinweise[0] is read, hence ASSERT.
    ASSERT_EQ(hinweise.size(), 1u);
    EXPECT_EQ(hinweise[0].rfind("[quorvel] EXIF-Übernahme übersprungen: ", 0), 0u) << hinweise[0];
  }
}

TEST(NikonKompression, ReadsTag0x51AtByte10) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  // An empty optional never equals 14, so this also proves the tag was found. In big-endian order,
  // bytes 0 and 14 at positions 10 and 11 give 14.
  EXPECT_EQ(_nikon_kompression_0x51(rohdatei("nikon-z6-he-star-0x51-synthetic.nef")), 14);
  EXPECT_EQ(_nikon_kompression_0x51(rohdatei("nikon-z6iii-he-star-0x51-synthetic.nef")), 14);
  EXPECT_FALSE(_nikon_kompression_0x51(rohdatei("nikon-z6-known-body-synthetic.nef")).has_value());
  EXPECT_FALSE(_nikon_kompression_0x51(rohdatei("nikon-d70s-jpeg-renamed-nef.nef")).has_value());
}

}  // namespace
}  // namespace quorvel
