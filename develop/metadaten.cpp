/*
 * Reads single tags from a raw file through Exiv2 and builds the Exif payload for a JPEG from the
 * tags worth keeping. Each function opens the file anew through exiv2_lesen, which mutes the
 * library's log before its first use. Failures in reading become a fallback value instead of an
 * exception; only _exif_uebernehmen also passes the reason on, as a notice to its caller.
 */
#include "develop/metadaten.h"

#include "develop/ausrichtung.h"
#include "texte/texte.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace quorvel {

namespace {

// Exiv2 writes its warnings to standard error; the program speaks for itself instead.
void exiv2_vorbereiten() {
  // Threads arriving together wait here until the level is set, so none opens a file before the
  // log is muted.
  static std::once_flag einmal;
  std::call_once(einmal, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// The raw file opened and read by Exiv2. Throws Exiv2::Error on failure.
Exiv2::Image::AutoPtr exiv2_lesen(const std::filesystem::path& pfad) {
  exiv2_vorbereiten();
#if defined(_WIN32)
  // Exiv2 built with EXV_UNICODE_PATH opens wide names; an ANSI name could not hold most.
  auto bild = Exiv2::ImageFactory::open(pfad.wstring());
#else
  auto bild = Exiv2::ImageFactory::open(pfad.string());
#endif
  if (!bild.get()) throw std::runtime_error(T("exiv2_oeffnen"));
  // Opening only recognises the file type; the Exif data stays empty until this call.
  bild->readMetadata();
  return bild;
}

// IFD0 tags that describe the picture and survive into the JPEG.
constexpr std::array<std::uint16_t, 8> IFD0_BEHALTEN = {271, 272, 282, 283, 296, 305, 306, 315};
constexpr std::uint16_t TAG_MAKERNOTE = 37500;
constexpr std::uint16_t TAG_INTEROP_ZEIGER = 40965;  // its IFD is not carried over

}  // namespace

// Hands the stored number on unchecked: a 0 or 9 reaches the caller as it is, while
// _nef_orientation turns both into ORIENTATION_NORMAL.
std::optional<long> _nef_orientation_roh(const std::filesystem::path& pfad) noexcept {
  try {
    auto bild = exiv2_lesen(pfad);
    const Exiv2::ExifData& exif = bild->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    return it->toLong();
  } catch (...) {
    return std::nullopt;
  }
}

int _nef_orientation(const std::filesystem::path& pfad) noexcept {
  try {
    auto bild = exiv2_lesen(pfad);
    const Exiv2::ExifData& exif = bild->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0) return ORIENTATION_NORMAL;
    const long wert = it->toLong();
    // The range is tested on the long, before the narrowing to int. A missing, unreadable or
    // out-of-range tag gives the same result, so callers can't tell these cases apart.
    return wert >= 1 && wert <= 8 ? static_cast<int>(wert) : ORIENTATION_NORMAL;
  } catch (...) {
    return ORIENTATION_NORMAL;
  }
}

std::optional<int> _nikon_kompression_0x51(const std::filesystem::path& pfad) noexcept {
  try {
    auto bild = exiv2_lesen(pfad);
    for (const auto& d : bild->exifData()) {
      // The maker note's main IFD, whichever of Nikon's layouts the body writes.
      const std::string gruppe = d.groupName();
      if (d.tag() != 0x51 || (gruppe != "Nikon1" && gruppe != "Nikon2" && gruppe != "Nikon3"))
        continue;
      std::vector<Exiv2::byte> bytes(d.size());
      // The number sits in bytes 10 and 11, so a shorter entry can't hold it, and the search ends
      // there.
      if (bytes.size() < 12) return std::nullopt;
      d.copy(bytes.data(), bild->byteOrder());
      const bool gross = bild->byteOrder() == Exiv2::bigEndian;
      // Bytes 0x12 0x34 give 0x1234 in a big-endian file and 0x3412 in a little-endian one.
      return gross ? (bytes[10] << 8) | bytes[11] : bytes[10] | (bytes[11] << 8);
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> _exif_uebernehmen(
    const std::filesystem::path& nef_pfad, std::optional<std::pair<int, int>> groesse,
    Hinweise* hinweise) noexcept {
  // Declared outside the try block so that the notice built after the handlers can still use it.
  std::string grund;
  try {
    auto bild = exiv2_lesen(nef_pfad);
    const Exiv2::ExifData& quelle = bild->exifData();
    if (quelle.empty()) throw std::runtime_error(T("exif_keine"));

    Exiv2::ExifData neu;
    for (const auto& d : quelle) {
      const std::string gruppe = d.groupName();
      // Tag numbers are unique only within their group, so group and number are tested together.
      // Entries of groups not named here, such as thumbnails and the maker note's own, are
      // dropped.
      const bool behalten =
          (gruppe == "Image" &&
           std::find(IFD0_BEHALTEN.begin(), IFD0_BEHALTEN.end(), d.tag()) != IFD0_BEHALTEN.end()) ||
          (gruppe == "Photo" && d.tag() != TAG_MAKERNOTE && d.tag() != TAG_INTEROP_ZEIGER) ||
          gruppe == "GPSInfo";
      if (behalten) neu.add(d);
    }
    // The source's orientation is not among the kept tags, so the result states normal whatever
    // the raw file said.
    neu["Exif.Image.Orientation"] = static_cast<std::uint16_t>(ORIENTATION_NORMAL);
    if (groesse) {
      // These replace the dimensions copied with the Photo group; without groesse the source's own
      // stay.
      neu["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(groesse->first);
      neu["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(groesse->second);
    }

    Exiv2::Blob tiff;
    // The source's byte order is kept, and anything other than big-endian is written as
    // little-endian.
    Exiv2::ExifParser::encode(tiff, bild->byteOrder() == Exiv2::bigEndian ? Exiv2::bigEndian
                                                                           : Exiv2::littleEndian,
                              neu);
    if (tiff.empty()) throw std::runtime_error(T("exif_nicht_geschrieben"));
    // These six bytes count towards the segment limit checked below, which leaves 65527 for the
    // TIFF block.
    std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    // One APP1 segment holds at most 65533 bytes of payload.
    if (payload.size() > 65533) throw std::runtime_error(T("exif_zu_gross"));
    return payload;
  } catch (const std::exception& e) {
    grund = e.what();
  } catch (...) {
    grund = T("fehler_unbekannt");
  }
  // Building or storing the notice can itself throw, which would end the program in a noexcept
  // function; losing the notice is the milder outcome.
  try {
    if (hinweise) hinweise->push_back(T("exif_uebersprungen", fmt::arg("e", grund)));
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace quorvel
