#include "develop/ausgabe/icc.h"

#include <lcms2.h>

#include <cstring>
#include <memory>

namespace quorvel {

namespace {

struct ProfilSchliessen {
  void operator()(void* profil) const { cmsCloseProfile(profil); }
};

}  // namespace

std::optional<Bytes> _srgb_icc() noexcept {
  try {
    std::unique_ptr<void, ProfilSchliessen> profil(cmsCreate_sRGBProfile());
    if (!profil) return std::nullopt;
    cmsUInt32Number laenge = 0;
    if (!cmsSaveProfileToMem(profil.get(), nullptr, &laenge) || laenge == 0) return std::nullopt;
    Bytes icc(laenge);
    if (!cmsSaveProfileToMem(profil.get(), icc.data(), &laenge)) return std::nullopt;
    icc.resize(laenge);
    // lcms2 stamps the profile with the time it was made and with the platform it was built
    // for ("MSFT" on Windows, "APPL" elsewhere); a fixed date and one platform make the same
    // photo give the same bytes on every run and every system. The header's dateTimeNumber:
    // six big-endian 16-bit fields at byte 24; the primary platform: four bytes at byte 40.
    if (icc.size() >= 44) {
      const std::uint16_t DATUM[6] = {2024, 1, 1, 0, 0, 0};
      for (int i = 0; i < 6; ++i) {
        icc[24 + 2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(DATUM[i] >> 8);
        icc[25 + 2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(DATUM[i] & 0xFF);
      }
      std::memcpy(icc.data() + 40, "APPL", 4);
    }
    return icc;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel
