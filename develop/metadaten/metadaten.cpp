#include "develop/metadaten/metadaten.h"

#include "develop/ausrichtung.h"
#include "develop/metadaten/exiv2_datei.h"
#include "texte/texte.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace quorvel {

// The raw file's EXIF as Exiv2 read it, kept for the transfer into the JPEG.
struct ExifQuelle {
  Exiv2::ExifData daten;
  Exiv2::ByteOrder ordnung = Exiv2::invalidByteOrder;
};

namespace {

// Exiv2 writes its warnings to standard error; the program speaks for itself instead. Its XMP
// parser is set up once before files are read on several threads (the previews beside a run),
// as Exiv2 asks.
void exiv2_vorbereiten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

// The raw file's EXIF, read by Exiv2. Throws Exiv2::Error on failure.
std::shared_ptr<ExifQuelle> exiv2_lesen(const std::filesystem::path& pfad) {
  exiv2_vorbereiten();
  auto bild = exiv2_oeffnen(pfad);
  if (!bild.get()) throw std::runtime_error(T("exiv2_oeffnen"));
  // Exiv2 maps the whole file into memory. Where that fails (too little address space, or a
  // file system that cannot map files) it reads from a copy in memory instead; the copy's own
  // allocation then says whether memory was short.
  std::vector<Exiv2::byte> kopie;
  try {
    bild->readMetadata();
  } catch (const Exiv2::AnyError& e) {
    if (e.code() != Exiv2::kerCallFailed) throw;
    bild.reset();
    std::ifstream datei(pfad, std::ios::binary);
    const std::uintmax_t groesse = std::filesystem::file_size(pfad);
    if (!datei || groesse > static_cast<std::uintmax_t>(std::numeric_limits<long>::max())) throw;
    kopie.resize(static_cast<std::size_t>(groesse));
    if (!datei.read(reinterpret_cast<char*>(kopie.data()), static_cast<std::streamsize>(kopie.size())))
      throw;
    bild = Exiv2::ImageFactory::open(kopie.data(), static_cast<long>(kopie.size()));
    if (!bild.get()) throw std::runtime_error(T("exiv2_oeffnen"));
    bild->readMetadata();
  }
  auto quelle = std::make_shared<ExifQuelle>();
  quelle->daten = bild->exifData();
  quelle->ordnung = bild->byteOrder();
  return quelle;
}

// IFD0 tags that describe the picture and survive into the JPEG.
constexpr std::array<std::uint16_t, 8> IFD0_BEHALTEN = {271, 272, 282, 283, 296, 305, 306, 315};
constexpr std::uint16_t TAG_MAKERNOTE = 37500;
constexpr std::uint16_t TAG_INTEROP_ZEIGER = 40965;  // its IFD is not carried over

// A tag of the maker note in any of Nikon's layouts; nullptr when absent.
const Exiv2::Exifdatum* nikon_eintrag(const Exiv2::ExifData& exif, std::uint16_t tag) {
  for (const auto& d : exif) {
    if (d.tag() != tag) continue;
    const std::string gruppe = d.groupName();
    if (gruppe == "Nikon1" || gruppe == "Nikon2" || gruppe == "Nikon3") return &d;
  }
  return nullptr;
}

// Maker note tag 0x51 of Nikon's layouts: NEFCompression as a 16-bit number at byte 10.
std::optional<int> kompression_0x51(const Exiv2::ExifData& exif, Exiv2::ByteOrder ordnung) {
  if (const Exiv2::Exifdatum* d = nikon_eintrag(exif, 0x51)) {
    std::vector<Exiv2::byte> bytes(d->size());
    if (bytes.size() < 12) return std::nullopt;
    d->copy(bytes.data(), ordnung);
    const bool gross = ordnung == Exiv2::bigEndian;
    return gross ? (bytes[10] << 8) | bytes[11] : bytes[10] | (bytes[11] << 8);
  }
  return std::nullopt;
}

// Maker note tag 0x3D of Nikon's layouts: the black level per colour filter position.
std::optional<std::vector<long>> schwarzwerte_0x3d(const Exiv2::ExifData& exif) {
  const Exiv2::Exifdatum* d = nikon_eintrag(exif, 0x3d);
  if (!d) return std::nullopt;
  std::vector<long> werte;
  for (long i = 0; i < static_cast<long>(d->count()); ++i) werte.push_back(static_cast<long>(d->toLong(i)));
  return werte;
}

// A text tag as stored, without the padding of NULs and blanks; empty when absent.
std::string text(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return {};
  std::string s = it->toString();
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// A positive rational tag as a number; 0 when absent or not positive.
double zahl(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() == 0) return 0.0;
  const double w = static_cast<double>(it->toFloat(0));
  return std::isfinite(w) && w > 0.0 ? w : 0.0;
}

// The lens and how it was used. The lens's name is the one the camera wrote (Z bodies), else
// the one Exiv2 makes of Nikon's lens ID in the maker note's lens data (F-mount lenses, on a Z
// body through the adapter too). The maker note's plain description ("20mm f/2.8") fits many
// lenses and names none.
ObjektivAngaben objektiv_angaben(const Exiv2::ExifData& exif) {
  ObjektivAngaben a;
  a.hersteller = text(exif, "Exif.Image.Make");
  a.kamera = sichtbar(text(exif, "Exif.Image.Model"));
  a.objektiv = sichtbar(text(exif, "Exif.Photo.LensModel"));
  a.brennweite = zahl(exif, "Exif.Photo.FocalLength");
  a.blende = zahl(exif, "Exif.Photo.FNumber");
  // The maker note's lens data, by the groups Exiv2 gives its versions (the 0800 of Z bodies
  // first). Looked up by name among what is there: a key of a tag that a version lacks would
  // not even be made.
  for (const char* gruppe : {"NikonLd4", "NikonLd3", "NikonLd2", "NikonLd1"}) {
    const Exiv2::Exifdatum* id = nullptr;
    const Exiv2::Exifdatum* abstand = nullptr;
    for (const auto& d : exif) {
      if (d.groupName() != gruppe) continue;
      if (d.tagName() == "LensIDNumber") id = &d;
      if (d.tagName() == "FocusDistance") abstand = &d;
    }
    if (!id) continue;
    if (a.objektiv.empty()) {
      // Exiv2 names the lenses it knows and gives the bare number for the others.
      std::string name = id->print(&exif);
      if (name.find("mm") != std::string::npos) a.objektiv = std::move(name);
    }
    // Focus distance: 0.01 m × 10^(value / 40), 0 when the lens does not report it (the Z
    // bodies' version keeps it in another form, and it is taken as far there).
    if (abstand && std::string_view(gruppe) != "NikonLd4" && abstand->count() > 0 && abstand->toLong(0) > 0)
      a.abstand = 0.01 * std::pow(10.0, static_cast<double>(abstand->toLong(0)) / 40.0);
    break;
  }
  return a;
}

}  // namespace

int NefMetadaten::orientation() const {
  return orientation_roh && *orientation_roh >= 1 && *orientation_roh <= 8
             ? static_cast<int>(*orientation_roh)
             : ORIENTATION_NORMAL;
}

NefMetadaten nef_metadaten_lesen(const std::filesystem::path& pfad) noexcept {
  NefMetadaten m;
  try {
    auto quelle = exiv2_lesen(pfad);
    m.kompression_0x51 = kompression_0x51(quelle->daten, quelle->ordnung);
    m.schwarzwerte_0x3d = schwarzwerte_0x3d(quelle->daten);
    auto it = quelle->daten.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it != quelle->daten.end() && it->count() > 0) m.orientation_roh = it->toLong();
    if (std::string modell = text(quelle->daten, "Exif.Image.Model"); !modell.empty())
      m.modell = std::move(modell);
    m.exif = std::move(quelle);
    // What the lens data cannot be read from leaves the lens unknown, nothing else.
    try {
      m.objektiv = objektiv_angaben(m.exif->daten);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      m.objektiv = {};
    }
  } catch (const std::bad_alloc& e) {
    m = {};
    m.speicher_fehlte = true;
    m.fehler = e.what();
  } catch (const std::exception& e) {
    m.fehler = e.what();
  } catch (...) {
    m.fehler = T("fehler_unbekannt");
  }
  return m;
}

std::vector<RohIfd> bild_ifds(const NefMetadaten& metadaten) {
  std::vector<RohIfd> ergebnis;
  if (!metadaten.exif) return ergebnis;
  // The picture IFDs by group: IFD0 is "Image", the sub-IFDs "SubImage1" and on.
  std::map<std::string, RohIfd> ifds;
  for (const auto& d : metadaten.exif->daten) {
    const std::string gruppe = d.groupName();
    if (gruppe != "Image" && !gruppe.starts_with("SubImage")) continue;
    auto werte = [&d] {
      std::vector<long> v;
      for (long i = 0; i < static_cast<long>(d.count()); ++i) v.push_back(d.toLong(i));
      return v;
    };
    auto ohne_vorzeichen = [&] {
      std::vector<std::uint64_t> v;
      for (long w : werte()) v.push_back(static_cast<std::uint64_t>(static_cast<std::uint32_t>(w)));
      return v;
    };
    switch (d.tag()) {
      case 256: ifds[gruppe].breite = d.count() > 0 ? d.toLong(0) : 0; break;
      case 257: ifds[gruppe].hoehe = d.count() > 0 ? d.toLong(0) : 0; break;
      case 262: ifds[gruppe].photometrisch = d.count() > 0 ? d.toLong(0) : -1; break;
      case 273: ifds[gruppe].streifen_anfaenge = ohne_vorzeichen(); break;
      case 279: ifds[gruppe].streifen_laengen = ohne_vorzeichen(); break;
      case 33421: ifds[gruppe].cfa_raster = werte(); break;
      case 33422: ifds[gruppe].cfa_muster = werte(); break;
      default: break;
    }
  }
  for (auto& [gruppe, ifd] : ifds) ergebnis.push_back(std::move(ifd));
  return ergebnis;
}

std::optional<RohIfd> roh_ifd(const NefMetadaten& metadaten, std::uint64_t daten_anfang) {
  for (auto& ifd : bild_ifds(metadaten))
    if (!ifd.streifen_anfaenge.empty() && ifd.streifen_anfaenge.front() == daten_anfang)
      return std::move(ifd);
  return std::nullopt;
}

int _nef_orientation(const std::filesystem::path& pfad) noexcept {
  return nef_metadaten_lesen(pfad).orientation();
}

std::optional<int> _nikon_kompression_0x51(const std::filesystem::path& pfad) noexcept {
  return nef_metadaten_lesen(pfad).kompression_0x51;
}

std::optional<Bytes> _exif_uebernehmen(const std::filesystem::path& nef_pfad,
                                       std::optional<std::pair<int, int>> groesse,
                                       Hinweise* hinweise) noexcept {
  return _exif_uebernehmen(nef_metadaten_lesen(nef_pfad), groesse, hinweise);
}

std::optional<Bytes> _exif_uebernehmen(const NefMetadaten& metadaten,
                                       std::optional<std::pair<int, int>> groesse,
                                       Hinweise* hinweise) noexcept {
  std::string grund;
  try {
    if (!metadaten.exif)
      throw std::runtime_error(metadaten.fehler.empty() ? T("fehler_unbekannt") : metadaten.fehler);
    const Exiv2::ExifData& quelle = metadaten.exif->daten;
    if (quelle.empty()) throw std::runtime_error(T("exif_keine"));

    Exiv2::ExifData neu;
    for (const auto& d : quelle) {
      const std::string gruppe = d.groupName();
      const bool behalten =
          (gruppe == "Image" &&
           std::find(IFD0_BEHALTEN.begin(), IFD0_BEHALTEN.end(), d.tag()) != IFD0_BEHALTEN.end()) ||
          (gruppe == "Photo" && d.tag() != TAG_MAKERNOTE && d.tag() != TAG_INTEROP_ZEIGER) ||
          gruppe == "GPSInfo";
      if (behalten) neu.add(d);
    }
    neu["Exif.Image.Orientation"] = static_cast<std::uint16_t>(ORIENTATION_NORMAL);
    if (groesse) {
      neu["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(groesse->first);
      neu["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(groesse->second);
    }

    Exiv2::Blob tiff;
    Exiv2::ExifParser::encode(tiff, metadaten.exif->ordnung == Exiv2::bigEndian
                                        ? Exiv2::bigEndian
                                        : Exiv2::littleEndian,
                              neu);
    if (tiff.empty()) throw std::runtime_error(T("exif_nicht_geschrieben"));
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
  try {
    if (hinweise) hinweise->push_back(T("exif_uebersprungen", fmt::arg("e", grund)));
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace quorvel
