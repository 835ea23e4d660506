/*
 * Serialises the colour library's built-in sRGB profile into bytes, and gives nothing when
 * creating it, saving it or allocating memory fails.
 */
#include "develop/jpeg.h"

#include <lcms2.h>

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
    // With a null buffer the call only reports the size needed; the second call fills the buffer.
    if (!cmsSaveProfileToMem(profil.get(), nullptr, &laenge) || laenge == 0) return std::nullopt;
    Bytes icc(laenge);
    if (!cmsSaveProfileToMem(profil.get(), icc.data(), &laenge)) return std::nullopt;
    icc.resize(laenge);
    return icc;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel
