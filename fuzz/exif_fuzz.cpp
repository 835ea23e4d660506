// Reading the orientation, the Nikon compression mark and the EXIF block from mutated NEF
// headers: never a crash, only a value or the notice.

#include "develop/ausrichtung.h"
#include "develop/metadaten/metadaten.h"
#include "develop/metadaten/metadaten.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cout.setstate(std::ios::failbit);  // the notices would flood the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t laenge) {
  static const std::string pfad =
      (std::filesystem::temp_directory_path() / ("quorvel-exif-fuzz-" + std::to_string(getpid()) + ".nef")).string();
  std::FILE* f = std::fopen(pfad.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(daten, 1, laenge, f);
  std::fclose(f);
  const int ori = quorvel::_nef_orientation(pfad);
  if (ori < 1 || ori > 8) __builtin_trap();
  quorvel::_nikon_kompression_0x51(pfad);
  const auto exif = quorvel::_exif_uebernehmen(pfad, std::pair{3240, 2160});
  if (exif && (exif->size() < 6 || exif->size() > 65533)) __builtin_trap();
  return 0;
}
