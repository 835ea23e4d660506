#include "develop/raw_laden.h"

#include "develop/ausrichtung.h"
#include "develop/metadaten.h"
#include "texte/texte.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace quorvel {

namespace {

// LibRaw calls this when it finds damaged data and carries on regardless; the file is then
// refused, because its pixels cannot be trusted.
struct Datenfehler {
  bool aufgetreten = false;
  std::string text;
};

// The position's type differs between LibRaw releases (int, later INT64).
template <typename>
struct DritterParameter;
template <typename R, typename A, typename B, typename C>
struct DritterParameter<R (*)(A, B, C)> {
  using typ = C;
};
using Position = DritterParameter<data_callback>::typ;

void datenfehler_melden(void* daten, const char* datei, Position position) {
  auto* fehler = static_cast<Datenfehler*>(daten);
  if (!fehler->aufgetreten) {
    fehler->aufgetreten = true;
    fehler->text = position >= 0 ? fmt::format("data corrupted at {}", position)
                                 : std::string("unexpected end of file");
    (void)datei;
  }
}

// The one failure this file throws: its text names what went wrong in LibRaw's own words.
[[noreturn]] void scheitern(const std::string& e) { throw std::runtime_error(e); }

void pruefen(int rueckgabe, const Datenfehler& fehler) {
  // LibRaw says only "Input/output error" when the file ends early or its structure points
  // nowhere: say what that means for the photographer.
  if (rueckgabe == LIBRAW_IO_ERROR)
    scheitern(std::string(libraw_strerror(rueckgabe)) + ": " + T("nef_unvollstaendig"));
  if (rueckgabe != LIBRAW_SUCCESS) scheitern(libraw_strerror(rueckgabe));
  if (fehler.aufgetreten) scheitern(T("nef_daten_defekt", fmt::arg("e", fehler.text)));
}

// LibRaw says only "Input/output error" for a file it cannot open; the system knows why.
void lesbar_pruefen(const std::filesystem::path& pfad) {
  std::error_code fehler;
  const auto status = std::filesystem::status(pfad, fehler);
  if (fehler) scheitern(fehler.message());
  if (std::filesystem::is_directory(status))
    scheitern(std::make_error_code(std::errc::is_a_directory).message());
  errno = 0;
  std::ifstream datei(pfad, std::ios::binary);
  if (!datei)
    scheitern(std::generic_category().message(errno != 0 ? errno : EIO));
  // NEF and NRW files are TIFF structures; anything else is no raw file of ours, however LibRaw
  // would word it.
  char kopf[4] = {};
  datei.read(kopf, 4);
  const std::string_view k(kopf, 4);
  if (datei.gcount() != 4 || (k != std::string_view("II*\0", 4) && k != std::string_view("MM\0*", 4)))
    scheitern(libraw_strerror(LIBRAW_FILE_UNSUPPORTED));
}

int oeffnen(LibRaw& raw, const std::filesystem::path& pfad) {
#if defined(_WIN32)
  return raw.open_file(pfad.wstring().c_str());
#else
  return raw.open_file(pfad.c_str());
#endif
}

// High-efficiency NEFs (NEFCompression 13 HE, 14 HE*) decode into noise without any error in
// LibRaw releases that do not know the codec, so they are refused before decoding.
void he_ablehnen(const LibRaw& raw, const std::filesystem::path& pfad) {
  int kompression = raw.imgdata.makernotes.nikon.NEFCompression;
  if (kompression != 13 && kompression != 14) kompression = _nikon_kompression_0x51(pfad).value_or(0);
  if (kompression == 13 || kompression == 14)
    scheitern(T("nef_he", fmt::arg("c", kompression)));
}

// A body newer than the library opens without complaint but has no colour matrix; its pixels
// would come out in camera RGB passed off as sRGB.
void unbekannte_kamera_ablehnen(const LibRaw& raw) {
  if (raw.imgdata.rawdata.ioparams.raw_color != 1) return;
  for (const auto& zeile : raw.imgdata.color.cam_xyz)
    for (float wert : zeile)
      if (wert != 0.0f) return;
  const std::string kamera =
      fmt::format("{} {}", raw.imgdata.idata.make, raw.imgdata.idata.model);
  scheitern(T("nef_kamera_unbekannt", fmt::arg("kamera", kamera)));
}

// Widens n 16-bit samples stored in the upper half of a buffer of n floats into those floats,
// each divided by 65535. Float i overwrites the 16-bit sample 2i − n, so blocks are taken in
// order such that every sample a block overwrites was read by an earlier block; inside a block
// the work is parallel.
void in_place_erweitern(float* ziel, std::size_t n) {
  const auto* quelle = reinterpret_cast<const unsigned char*>(ziel) + n * sizeof(float) / 2;
  std::size_t a = 0;
  while (a < n) {
    // Writing floats [a, b) overwrites samples below 2b − n, which must be below a.
    std::size_t b = std::max(a + 1, (n + a) / 2);
    if (n - a < 4096) b = a + 1;  // the last few one by one
    const auto von = static_cast<std::ptrdiff_t>(a), bis = static_cast<std::ptrdiff_t>(b);
#pragma omp parallel for simd schedule(static) if (bis - von > 65536)
    for (std::ptrdiff_t i = von; i < bis; ++i) {
      std::uint16_t wert;
      std::memcpy(&wert, quelle + 2 * static_cast<std::size_t>(i), sizeof wert);
      ziel[i] = static_cast<float>(wert) / 65535.0f;
    }
    a = b;
  }
}

LinearBild entwickeln(const std::filesystem::path& pfad) {
  auto raw = std::make_unique<LibRaw>();  // 766 KB: not on the stack
  Datenfehler fehler;
  raw->set_dataerror_handler(datenfehler_melden, &fehler);

  auto& p = raw->imgdata.params;
  p.use_camera_wb = 1;
  p.no_auto_bright = 1;
  p.output_bps = 16;
  p.gamm[0] = 1.0;
  p.gamm[1] = 1.0;
  p.highlight = 2;
  p.user_qual = 3;
  p.output_color = 1;
  p.user_flip = -1;

  lesbar_pruefen(pfad);
  pruefen(oeffnen(*raw, pfad), fehler);
  he_ablehnen(*raw, pfad);
  unbekannte_kamera_ablehnen(*raw);
  const int flip = raw->imgdata.sizes.flip;

  pruefen(raw->unpack(), fehler);
  pruefen(raw->dcraw_process(), fehler);

  // LibRaw writes its upright 16-bit image straight into the upper half of the float image's
  // buffer, and the samples are widened in place: no separate 16-bit copy of the picture.
  int breite = 0, hoehe = 0, farben = 0, bits = 0;
  raw->get_mem_image_format(&breite, &hoehe, &farben, &bits);
  if (farben != 3 || bits != 16)
    scheitern(fmt::format("unexpected image format ({} colours, {} bits)", farben, bits));
  if (breite <= 0 || hoehe <= 0) scheitern(libraw_strerror(LIBRAW_DATA_ERROR));
  LinearBild lin = bild_roh<LinearBild>(breite, hoehe);
  const std::size_t n = lin.daten.size();
  auto* oben = reinterpret_cast<std::uint16_t*>(lin.daten.data()) + n;
  pruefen(raw->copy_mem_image(oben, breite * 3 * 2, 0), fehler);
  // LibRaw's own buffers are no longer needed.
  raw.reset();
  in_place_erweitern(lin.daten.data(), n);

  if (flip == 0) {
    const int ori = _nef_orientation(pfad);
    if (ori != ORIENTATION_NORMAL) {
      std::cout << T("ausrichtung_nachgeholt", fmt::arg("ori", ori)) << std::endl;
      lin = ausrichtung_anwenden(std::move(lin), ori);
    }
  }
  return lin;
}

}  // namespace

LinearBild aus_16bit(const std::uint16_t* samples, int breite, int hoehe) {
  LinearBild lin = bild_roh<LinearBild>(breite, hoehe);
  float* ziel = lin.daten.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(lin.daten.size());
#pragma omp parallel for simd schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) ziel[i] = static_cast<float>(samples[i]) / 65535.0f;
  return lin;
}

std::string libraw_version() {
  // The library actually loaded, which may be newer than the headers built against.
  const int v = LibRaw::versionNumber();
  return fmt::format("{}.{}.{}", (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

LinearBild nef_laden_linear(const std::filesystem::path& pfad) {
  try {
    return entwickeln(pfad);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        T("nef_fehler", fmt::arg("e", std::string(e.what())), fmt::arg("lv", libraw_version())));
  }
}

}  // namespace quorvel
