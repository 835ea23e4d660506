#include "develop/dekodieren/vorschau.h"

#include "develop/ausgabe/jpeg.h"
#include "develop/ausgabe/opencv_aufruf.h"
#include "develop/ausrichtung.h"
#include "develop/dekodieren/libraw_datei.h"
#include "develop/metadaten/metadaten.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

// LibRaw's picture of the preview, given back to LibRaw when it goes.
struct Speicherbild {
  libraw_processed_image_t* bild = nullptr;
  ~Speicherbild() { LibRaw::dcraw_clear_mem(bild); }
};

Srgb8Bild entpacken(const libraw_processed_image_t& p, int kante) {
  if (p.type == LIBRAW_IMAGE_JPEG) return _jpg_lesen(p.data, p.data_size, kante);
  if (p.type != LIBRAW_IMAGE_BITMAP || p.bits != 8 || (p.colors != 3 && p.colors != 1) || p.width == 0 ||
      p.height == 0 || p.data_size < std::size_t{p.width} * p.height * p.colors)
    return {};
  Srgb8Bild bild = bild_roh<Srgb8Bild>(p.width, p.height);
  if (p.colors == 3) {
    std::memcpy(bild.daten.data(), p.data, bild.daten.size());
  } else {
    for (std::size_t i = 0; i < pixelzahl(bild); ++i)
      std::fill_n(bild.daten.data() + 3 * i, 3, p.data[i]);
  }
  return bild;
}

// Area averaging down to a longer side of kante.
Srgb8Bild verkleinern(Srgb8Bild bild, int kante) {
  const int lang = std::max(bild.breite, bild.hoehe);
  if (lang <= kante) return bild;
  const double f = static_cast<double>(kante) / lang;
  Srgb8Bild klein = bild_roh<Srgb8Bild>(std::max(1, static_cast<int>(bild.breite * f + 0.5)),
                                         std::max(1, static_cast<int>(bild.hoehe * f + 0.5)));
  const cv::Mat quelle(bild.hoehe, bild.breite, CV_8UC3, bild.daten.data());
  cv::Mat ziel(klein.hoehe, klein.breite, CV_8UC3, klein.daten.data());
  opencv_aufruf([&] { cv::resize(quelle, ziel, ziel.size(), 0, 0, cv::INTER_AREA); });
  return klein;
}

}  // namespace

Srgb8Bild vorschau_laden(const std::filesystem::path& pfad, int kante) noexcept {
  try {
    // Only a regular file: a FIFO would block the open for ever.
    std::error_code egal;
    if (kante < 1 || !std::filesystem::is_regular_file(pfad, egal)) return {};
    auto raw = std::make_unique<LibRaw>();  // 766 KB: not on the stack
    if (oeffnen(*raw, pfad) != LIBRAW_SUCCESS || raw->unpack_thumb() != LIBRAW_SUCCESS) return {};
    int fehler = 0;
    Speicherbild p{raw->dcraw_make_mem_thumb(&fehler)};
    if (!p.bild || fehler != LIBRAW_SUCCESS) return {};
    Srgb8Bild bild = verkleinern(entpacken(*p.bild, kante), kante);
    if (bild.daten.empty()) return {};
    // The camera stores its preview as the sensor saw the scene; it is turned as the developed
    // picture is: by LibRaw's flip, or by IFD0's orientation where LibRaw has none.
    int flip = raw->imgdata.sizes.flip;
    raw.reset();
    const NefMetadaten metadaten = nef_metadaten_lesen(pfad);
    if (flip_aus_ungueltiger_orientation(flip, metadaten.orientation_roh)) flip = 0;
    const int orientation = flip != 0 ? orientation_aus_flip(flip) : metadaten.orientation();
    return ausrichtung_anwenden(std::move(bild), orientation);
  } catch (...) {
    return {};
  }
}

}  // namespace quorvel
