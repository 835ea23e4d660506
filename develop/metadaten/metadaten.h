#pragma once
// Reading a raw file's TIFF structure with Exiv2: the orientation, the Nikon compression marks
// and the EXIF block of the output JPEG.

#include "develop/bytes.h"
#include "develop/hinweise.h"
#include "develop/objektiv/objektiv.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

struct ExifQuelle;

// What a raw file's TIFF structure says, read once per file with Exiv2 and shared by the
// loader and the EXIF transfer.
struct NefMetadaten {
  // NEFCompression as recorded in the Nikon maker note tag 0x51 (Z bodies since the Z 9 keep it
  // there as a 16-bit number at byte 10); nothing when the tag is absent.
  std::optional<int> kompression_0x51;
  // The black level of the maker note's tag 0x3D as far as it could be read (the four values of
  // the colour filter's positions; fewer when the tag was damaged or its values lie outside the
  // file); nothing when the tag is absent.
  std::optional<std::vector<long>> schwarzwerte_0x3d;
  // IFD0's orientation tag 274 as stored, whatever its value; nothing when absent.
  std::optional<long> orientation_roh;
  // IFD0's model tag 272 ("NIKON Z6_3"); nothing when absent or empty.
  std::optional<std::string> modell;
  ObjektivAngaben objektiv;                // camera, lens, focal length, f-number, distance
  std::shared_ptr<const ExifQuelle> exif;  // the EXIF as read; null when unreadable
  std::string fehler;                      // why it could not be read, when not
  bool speicher_fehlte = false;            // the read ran out of memory

  // The orientation 1…8; 1 when absent or out of range.
  int orientation() const;
};

// What the raw data's own IFD says of them, as stored in the file.
struct RohIfd {
  std::vector<std::uint64_t> streifen_anfaenge;  // StripOffsets
  std::vector<std::uint64_t> streifen_laengen;   // StripByteCounts
  std::vector<long> cfa_raster;                  // CFARepeatPatternDim; empty when absent
  std::vector<long> cfa_muster;                  // CFAPattern; empty when absent or unreadable
  long photometrisch = -1;                       // PhotometricInterpretation (32803: CFA)
  long breite = 0, hoehe = 0;                    // ImageWidth, ImageLength; 0 when absent
};

// IFD0 and the sub-IFDs, as far as they describe picture data.
std::vector<RohIfd> bild_ifds(const NefMetadaten& metadaten);

// The IFD whose first strip starts where the decoder found the raw data (IFD0 or a sub-IFD);
// nothing when no IFD of the metadata does.
std::optional<RohIfd> roh_ifd(const NefMetadaten& metadaten, std::uint64_t daten_anfang);

// Reads the raw file's metadata; what cannot be read stays empty. Never fails.
NefMetadaten nef_metadaten_lesen(const std::filesystem::path& pfad) noexcept;

// The EXIF APP1 payload ("Exif", 0, 0, then a TIFF structure) for the output JPEG: IFD0's
// descriptive tags, orientation 1, the Exif IFD without the maker note, the GPS IFD; with
// groesse, the pixel dimensions set to (width, height). Nothing on any failure, with the
// notice exif_uebersprungen in hinweise.
std::optional<Bytes> _exif_uebernehmen(const NefMetadaten& metadaten,
                                       std::optional<std::pair<int, int>> groesse,
                                       Hinweise* hinweise = nullptr) noexcept;

// The same, each reading the file itself (for callers that have nothing else of it).
std::optional<Bytes> _exif_uebernehmen(const std::filesystem::path& nef_pfad,
                                       std::optional<std::pair<int, int>> groesse,
                                       Hinweise* hinweise = nullptr) noexcept;
std::optional<int> _nikon_kompression_0x51(const std::filesystem::path& pfad) noexcept;
// IFD0 tag 274 of the raw file, 1…8; 1 when absent, out of range or unreadable.
int _nef_orientation(const std::filesystem::path& pfad) noexcept;

}  // namespace quorvel
