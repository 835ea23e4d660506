// Writes starting inputs for the fuzz targets into the folder given: small real JPEGs, an
// assembled Ultra HDR file with its placeholder back in place, typical command lines.

#include "develop/ausgabe/jpeg.h"
#include "ultrahdr/bytes.h"
#include "ultrahdr/zusammensetzen.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The parent folder is made first because an ofstream creates no directories; the temporary stream
// flushes and closes at the end of its statement.
void schreiben(const std::filesystem::path& pfad, const quorvel::Bytes& b) {
  std::filesystem::create_directories(pfad.parent_path());
  std::ofstream(pfad, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path ziel = argv[1];
  quorvel::Srgb8Bild bild = quorvel::bild_anlegen<quorvel::Srgb8Bild>(8, 8);
  // The product wraps at 256, so index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < bild.daten.size(); ++i) bild.daten[i] = static_cast<std::uint8_t>(i * 7);
  const quorvel::Bytes primaer = quorvel::_jpg_bytes(bild, 90, std::nullopt, std::nullopt);
  const std::uint8_t grau[16] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240};
  const quorvel::Bytes karte = quorvel::_jpg_grau_bytes(grau, 4, 4, 90);

  // Two length bytes, high byte first, tell the assembly target where the primary ends: 700 bytes
  // become 2, 188. This holds up to 65535 bytes.
  quorvel::Bytes paar = {static_cast<std::uint8_t>(primaer.size() >> 8), static_cast<std::uint8_t>(primaer.size())};
  paar.insert(paar.end(), primaer.begin(), primaer.end());
  paar.insert(paar.end(), karte.begin(), karte.end());
  schreiben(ziel / "zusammensetzen" / "paar", paar);

  quorvel::Bytes datei = quorvel::ultrahdr_zusammensetzen(primaer, karte, 0.0, 1.5);
  // Skips the four-byte mark, NUL included, to the endian field, from which MPF offsets count.
  const std::size_t endian = *quorvel::finden(datei, {"MPF\0", 4}, 0) + 4;
  // Second 16-byte MP entry, offset field 8 bytes in: endian + 74.
  quorvel::set_le32(datei, endian + 50 + 16 + 8, quorvel::MPF_PLATZHALTER);
  schreiben(ziel / "mpf" / "ultrahdr", datei);

  // Explicit lengths keep the embedded NULs, which separate arguments; the leading one leaves
  // argument 0 empty. In \0090 the octal escape ends before the 9, giving NUL and "90".
  for (const std::string& zeile :
       {std::string("\0--hdr\0ultrahdr\0a.nef", 22), std::string("\0--qual\0090\0--en\0x.NEF\0--kein-exif", 34),
        std::string("\0a.nef\0--groesse\0kante\0b.nef", 28)})
    schreiben(ziel / "kommandozeile" / std::to_string(std::hash<std::string>{}(zeile)),
              quorvel::Bytes(zeile.begin(), zeile.end()));
  return 0;
}
