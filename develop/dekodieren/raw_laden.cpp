#include "develop/dekodieren/raw_laden.h"

#include "develop/ausrichtung.h"
#include "develop/dekodieren/ahd.h"
#include "develop/dekodieren/farbschritt.h"
#include "develop/dekodieren/lichter.h"
#include "develop/dekodieren/libraw_datei.h"
#include "develop/dekodieren/nikon_farbmatrizen.h"
#include "develop/dekodieren/nikon_strom.h"
#include "develop/metadaten/metadaten.h"
#include "develop/speicher.h"
#include "texte/texte.h"

#include <libraw/libraw.h>
#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

// LibRaw calls this when it finds damaged data and carries on regardless; the file is then
// refused, because its pixels cannot be trusted.
struct Datenfehler {
  bool aufgetreten = false;
  std::string text;
  // LibRaw 0.20 reports a failed allocation through a callback before it gives up, and some
  // of its calls then return a data error: whatever they return, the file failed for lack of
  // memory. From 0.21 on a failed allocation is an exception inside LibRaw, which its calls
  // return as LIBRAW_UNSUFFICIENT_MEMORY, and the callback is gone.
  std::atomic<bool> speicher_fehlte{false};
};

#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
void speicherfehler_melden(void* daten, const char*, const char*) {
  static_cast<Datenfehler*>(daten)->speicher_fehlte = true;
}
#endif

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
    fehler->text = position >= 0 ? T("nef_defekt_bei", fmt::arg("pos", static_cast<long long>(position)))
                                 : T("nef_dateiende");
    (void)datei;
  }
}

// The one failure this file throws: its text names what went wrong in LibRaw's own words.
[[noreturn]] void scheitern(const std::string& e) { throw std::runtime_error(e); }

// LibRaw's words for its return code in the run's language; LibRaw's own (English) words for a
// code the catalogue does not know.
std::string libraw_text(int code) {
  const char* key = nullptr;
  switch (code) {
    case LIBRAW_UNSPECIFIED_ERROR: key = "libraw_unbekannt"; break;
    case LIBRAW_FILE_UNSUPPORTED: key = "libraw_nicht_raw"; break;
    case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE: key = "libraw_kein_bild"; break;
    case LIBRAW_OUT_OF_ORDER_CALL: key = "libraw_reihenfolge"; break;
    case LIBRAW_UNSUFFICIENT_MEMORY: key = "libraw_speicher"; break;
    case LIBRAW_DATA_ERROR: key = "libraw_daten"; break;
    case LIBRAW_IO_ERROR: key = "libraw_ea"; break;
    case LIBRAW_TOO_BIG: key = "libraw_zu_gross"; break;
    default: break;
  }
  if (!key || sprache() == "en") return libraw_strerror(code);
  return T(key);
}

// A high-efficiency NEF: its message carries the camera setting that helps.
struct HighEfficiency : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void pruefen(int rueckgabe, const Datenfehler& fehler) {
  // LibRaw catches its own allocation failures and reports them as a code.
  if (rueckgabe == LIBRAW_UNSUFFICIENT_MEMORY || fehler.speicher_fehlte) throw std::bad_alloc();
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
  // From 0.21 on, LibRaw's memory manager built with OpenMP takes the null pointer of a failed
  // allocation for a full block list and reports a memory pool overflow instead.
  if (rueckgabe == LIBRAW_MEMPOOL_OVERFLOW) throw std::bad_alloc();
#endif
  // LibRaw says only "Input/output error" when the file ends early or its structure points
  // nowhere: say what that means for the photographer.
  if (rueckgabe == LIBRAW_IO_ERROR)
    scheitern(libraw_text(rueckgabe) + ": " + T("nef_unvollstaendig"));
  if (rueckgabe != LIBRAW_SUCCESS) scheitern(libraw_text(rueckgabe));
  if (fehler.aufgetreten) scheitern(T("nef_daten_defekt", fmt::arg("e", fehler.text)));
}

// LibRaw says only "Input/output error" for a file it cannot open; the system knows why.
void lesbar_pruefen(const std::filesystem::path& pfad) {
  std::error_code fehler;
  const auto status = std::filesystem::status(pfad, fehler);
  if (fehler) scheitern(systemtext(fehler));
  if (std::filesystem::is_directory(status)) scheitern(systemtext(EISDIR));
  // A FIFO would block the open for ever, a device would be read without end.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    scheitern(T("nef_keine_datei"));
  errno = 0;
  std::ifstream datei(pfad, std::ios::binary);
  if (!datei)
    scheitern(systemtext(errno != 0 ? errno : EIO));
  // NEF and NRW files are TIFF structures; anything else is no raw file of ours, however LibRaw
  // would word it.
  char kopf[4] = {};
  datei.read(kopf, 4);
  const std::string_view k(kopf, 4);
  if (datei.gcount() != 4 || (k != std::string_view("II*\0", 4) && k != std::string_view("MM\0*", 4)))
    scheitern(libraw_text(LIBRAW_FILE_UNSUPPORTED));
}

// LibRaw with a view of what its parser found about the raw data: where they start, how many
// bytes the file says they take, and the decoder chosen for them.
class Rohdaten : public LibRaw {
 public:
  Rohdaten() = default;
  Rohdaten(const Rohdaten&) = delete;
  Rohdaten& operator=(const Rohdaten&) = delete;
  ~Rohdaten() override { geliehenes_zurueckgeben(); }

  std::int64_t daten_anfang() const { return libraw_internal_data.unpacker_data.data_offset; }
  // The byte count the raw IFD gives for its strips together; 0 when unknown.
  std::uint64_t daten_laenge() const {
    const int n = std::min(static_cast<int>(libraw_internal_data.identify_data.tiff_nifds), LIBRAW_IFD_MAXCOUNT);
    for (int i = 0; i < n; ++i) {
      const tiff_ifd_t& ifd = tiff_ifd[i];
      if (ifd.offset != daten_anfang()) continue;
      if (ifd.strip_byte_counts && ifd.strip_byte_counts_count > 1) {
        std::uint64_t summe = 0;
        for (int k = 0; k < ifd.strip_byte_counts_count; ++k)
          summe += static_cast<std::uint32_t>(ifd.strip_byte_counts[k]);
        return summe;
      }
      return static_cast<std::uint32_t>(ifd.bytes);
    }
    return 0;
  }
  unsigned bits() const { return libraw_internal_data.unpacker_data.tiff_bps; }
  // Where the decoder stopped reading: LibRaw keeps its input stream to itself, and no public
  // call tells how far a decoder got.
  std::int64_t lese_position() const {
    auto* strom = libraw_internal_data.internal_data.input;
    return strom ? strom->tell() : -1;
  }

  // The size of LibRaw's four-channel image (four 16-bit samples a pixel) as processing asks
  // for it, without shrinking or cropping, which our settings never ask for.
  std::size_t bild_bytes() const {
    return static_cast<std::size_t>(imgdata.sizes.width) * static_cast<std::size_t>(imgdata.sizes.height) *
           sizeof(*imgdata.image);
  }
  // The block copy_bayer lends LibRaw for its four-channel image.
  std::size_t vierkanal_bytes() const { return bild_bytes() + LIBRAW_RAND; }
  // The decoder's flags; for the padded formats the bytes per row.
  unsigned zeilen_bytes() const { return libraw_internal_data.unpacker_data.load_flags; }

  // Gives the picture the colours of this XYZ → camera matrix (times 10000), as LibRaw does
  // with an entry of its own table: the camera → sRGB matrix worked out from it, its rows
  // normalised so that neutral stays neutral. LibRaw takes its colour data back from the
  // copies in rawdata when unpacking, so those are set as well.
  void farbmatrix_setzen(const std::array<short, 9>& xyz_zu_kamera) {
    double cam_xyz[4][3] = {};
    for (std::size_t i = 0; i < xyz_zu_kamera.size(); ++i)
      cam_xyz[i / 3][i % 3] = xyz_zu_kamera[i] / 10000.0;
    auto& farbe = imgdata.color;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) farbe.cam_xyz[i][j] = static_cast<float>(cam_xyz[i][j]);
    cam_xyz_coeff(farbe.rgb_cam, cam_xyz);
    libraw_internal_data.internal_output_params.raw_color = 0;
    imgdata.rawdata.ioparams.raw_color = 0;
    auto& kopie = imgdata.rawdata.color;
    std::memcpy(kopie.cam_xyz, farbe.cam_xyz, sizeof farbe.cam_xyz);
    std::memcpy(kopie.rgb_cam, farbe.rgb_cam, sizeof farbe.rgb_cam);
    std::memcpy(kopie.pre_mul, farbe.pre_mul, sizeof farbe.pre_mul);
  }

  // LibRaw's white balance, which it applies on one core while the other waits: the same
  // arithmetic, the pixels shared out. The black level is taken off while the raw data are
  // copied in (in parallel already); where it is still left here, LibRaw's own loop runs.
  void scale_colors_loop(float scale_mul[4]) override {
    const auto& c = imgdata.color;
    if (c.cblack[0] || c.cblack[1] || c.cblack[2] || c.cblack[3] || (c.cblack[4] && c.cblack[5])) {
      LibRaw::scale_colors_loop(scale_mul);
      return;
    }
    const std::ptrdiff_t n = std::ptrdiff_t{imgdata.sizes.iwidth} * imgdata.sizes.iheight;
    ushort(*bild)[4] = imgdata.image;
    const float mul[4] = {scale_mul[0], scale_mul[1], scale_mul[2], scale_mul[3]};
    // val *= scale_mul[c] on an int: the product taken in float, cut towards zero, clipped.
    auto skalieren = [&mul](ushort* p) {
      for (int k = 0; k < 4; ++k)
        p[k] = static_cast<ushort>(std::clamp(static_cast<int>(static_cast<float>(p[k]) * mul[k]), 0, 65535));
    };
#if defined(__SSE2__)
    // Two pixels at a time, the clip below 65536 taken in float before the cut (the factors are
    // positive, so no product is below 0), then packed into 16 bits.
    const __m128 m = _mm_setr_ps(mul[0], mul[1], mul[2], mul[3]), hoch = _mm_set1_ps(65535.0f);
    const __m128i mitte32 = _mm_set1_epi32(32768), mitte16 = _mm_set1_epi16(static_cast<short>(0x8000));
    auto vier = [&](__m128i q) {
      return _mm_sub_epi32(_mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_cvtepi32_ps(q), m), hoch)), mitte32);
    };
    const bool positiv = mul[0] >= 0.0f && mul[1] >= 0.0f && mul[2] >= 0.0f && mul[3] >= 0.0f;
    if (positiv) {
#pragma omp parallel for schedule(static)
      for (std::ptrdiff_t i = 0; i < n / 2; ++i) {
        auto* p = reinterpret_cast<__m128i*>(bild[2 * i]);
        const __m128i v = _mm_loadu_si128(p), null = _mm_setzero_si128();
        _mm_storeu_si128(
            p, _mm_xor_si128(_mm_packs_epi32(vier(_mm_unpacklo_epi16(v, null)), vier(_mm_unpackhi_epi16(v, null))), mitte16));
      }
      if (n % 2) skalieren(bild[n - 1]);
      return;
    }
#endif
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) skalieren(bild[i]);
  }

  // LibRaw's copy of the raw data into its four-channel image, into an image of the same size
  // that the previous file used (the store's, from the C library's heap, since LibRaw frees it
  // with free() where its processing fails): LibRaw takes its image fresh from the system for
  // every file, and the first touch of 190 MiB (24 MP) of fresh pages costs more than the copy.
  // The image LibRaw has just taken (zeroed, and not touched yet) goes back at once. Every
  // pixel is written whole, the samples of the other colours as the zeros LibRaw's image holds,
  // and the same samples and maximum as LibRaw's copy: black taken off, cut at zero, the
  // colour from the pattern (for Bayer patterns, fcol is the pattern's colour). Shrunk images,
  // and the patterns of other layouts, keep LibRaw's own copy into its own image.
  void copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) override {
    const auto& s = imgdata.sizes;
    const auto& io = libraw_internal_data.internal_output_params;
    const unsigned filters = imgdata.idata.filters;
    if (io.shrink || io.fuji_width || filters < 1000 || s.iwidth != s.width || s.iheight != s.height ||
        !imgdata.image || !imgdata.rawdata.raw_image || vierkanal_.p) {
      LibRaw::copy_bayer(cblack, dmaxp);
      return;
    }
    const std::size_t punkte = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    vierkanal_ = leihen(imgdata.image, punkte * sizeof(*imgdata.image) + LIBRAW_RAND);

    const int hoehe = s.height, breite = s.width;
    const int kopierhoehe = std::max(0, std::min(int(s.height), int(s.raw_height) - int(s.top_margin)));
    const int kopierbreite = std::max(0, std::min(int(s.width), int(s.raw_width) - int(s.left_margin)));
    const ushort* roh = imgdata.rawdata.raw_image;
    auto* bild = static_cast<std::uint64_t*>(vierkanal_.p);
    unsigned short hoechster = 0;
#pragma omp parallel for schedule(static) reduction(max : hoechster)
    for (int row = 0; row < hoehe; ++row) {
      std::uint64_t* z = bild + static_cast<std::size_t>(row) * static_cast<std::size_t>(breite);
      int col = 0;
      if (row < kopierhoehe) {
        // The index as LibRaw computes it.
        const ushort* r = roh + (row + s.top_margin) * s.raw_pitch / 2 + s.left_margin;
        const int farbe[2] = {int(filters >> ((((row << 1) & 14) | 0) << 1) & 3),
                              int(filters >> ((((row << 1) & 14) | 1) << 1) & 3)};
        const unsigned short schwarz[2] = {cblack[farbe[0]], cblack[farbe[1]]};
        const unsigned schieben[2] = {16u * static_cast<unsigned>(farbe[0]), 16u * static_cast<unsigned>(farbe[1])};
        for (; col < kopierbreite; ++col) {
          const int k = col & 1;
          unsigned short val = r[col];
          if (val > schwarz[k]) {
            val = static_cast<unsigned short>(val - schwarz[k]);
            hoechster = std::max(hoechster, val);
          } else {
            val = 0;
          }
          z[col] = static_cast<std::uint64_t>(val) << schieben[k];
        }
      }
      for (; col < breite; ++col) z[col] = 0;
    }
    std::memset(bild + punkte, 0, LIBRAW_RAND);
    if (*dmaxp < hoechster) *dmaxp = hoechster;
  }

  // A block of the store's C library's heap lent to LibRaw in place of one it has just taken
  // and not touched, which goes back through its memory manager; LibRaw's field holds it from
  // then on. Fails as LibRaw reports its own block's failure.
  struct Leihe {
    void* p = nullptr;
    std::size_t bytes = 0;
  };
  template <class T>
  Leihe leihen(T*& feld, std::size_t bytes) {
    free(feld);
    feld = nullptr;
    void* q = c_block_anfordern(bytes);
    if (!q) throw LIBRAW_EXCEPTION_ALLOC;
    feld = static_cast<T*>(q);
    return Leihe{q, bytes};
  }

  // Takes the images lent in copy_bayer and roh_leihen back into the store, unless LibRaw has
  // freed them (on a failure) or moved them meanwhile; LibRaw then no longer holds them, and
  // the store is told they are gone.
  // Whether LibRaw's image is still the block lent in copy_bayer, at the block's size.
  bool vierkanal_gehalten() const noexcept {
    const auto& s = imgdata.sizes;
    return vierkanal_.p && static_cast<const void*>(imgdata.image) == vierkanal_.p &&
           std::size_t{s.iwidth} * s.iheight * sizeof(*imgdata.image) + LIBRAW_RAND == vierkanal_.bytes;
  }
  void geliehenes_zurueckgeben() noexcept {
    if (vierkanal_gehalten()) {
      imgdata.image = nullptr;
      c_block_behalten(vierkanal_.p, vierkanal_.bytes);
    } else if (vierkanal_.p) {
      c_block_vergessen(vierkanal_.bytes);
    }
    if (roh_.p && imgdata.rawdata.raw_alloc == roh_.p) {
      imgdata.rawdata.raw_alloc = nullptr;
      imgdata.rawdata.raw_image = nullptr;
      c_block_behalten(roh_.p, roh_.bytes);
    } else if (roh_.p) {
      c_block_vergessen(roh_.bytes);
    }
    vierkanal_ = {};
    roh_ = {};
  }

  // LibRaw's step from camera colours to sRGB is a pass of its own over the whole image on one
  // core. For three colours without a stretch afterwards (which would mix neighbouring rows) it
  // is left to the float copy, which reads every pixel anyway: its matrix is kept here, and the
  // copy applies it with LibRaw's arithmetic. The histogram it would fill serves automatic
  // brightening, which is always off here.
  void convert_to_rgb_loop(float out_cam[3][4]) override {
    if (!farbschritt_spaeter()) {
      mischen_nachholen();
      LibRaw::convert_to_rgb_loop(out_cam);
      return;
    }
    std::memcpy(zu_srgb_, out_cam, sizeof zu_srgb_);
    zu_srgb_offen_ = true;
    std::memset(libraw_internal_data.output_data.histogram, 0,
                sizeof(int) * LIBRAW_HISTOGRAM_SIZE * 4);
  }

  // Unpacks the raw data; Nikon's compressed data (eigener_nikon_dekoder) through our decoder
  // instead of LibRaw's nikon_load_raw, which reads the stream a byte at a time through its
  // input and takes a third of the whole development's time on one core. LibRaw offers no call
  // to decode into its raw image by other means, so its protected decoder pointer is set for
  // the one unpack, here only.
  int auspacken(bool eigener_nikon_dekoder) {
    if (!eigener_nikon_dekoder) return unpack();
    libraw_nikon_ = load_raw;
    load_raw = static_cast<void (LibRaw::*)()>(&Rohdaten::nikon_laden);
    const int rueckgabe = unpack();
    load_raw = libraw_nikon_;
    return rueckgabe;
  }

  // LibRaw's AHD demosaicing (which our settings ask for) through ours: the same samples in
  // a fraction of the time. LibRaw calls the Bayer callback where it would demosaic.
  void eigenes_ahd() {
    if (imgdata.params.user_qual == 3) callbacks.interpolate_bayer_cb = &Rohdaten::ahd_rueckruf;
  }
  // LibRaw's blending of clipped highlights (highlight 2) through ours, at the same step: asked
  // of LibRaw as highlight 1, which scales the colours the same way (unclipped) and blends
  // nothing, and done in the callback LibRaw calls after demosaicing (in place of its median
  // filter, which our settings never ask for).
  void eigenes_mischen() {
    if (imgdata.params.highlight != 2 || imgdata.params.med_passes > 0) return;
    imgdata.params.highlight = 1;
    callbacks.post_interpolate_cb = &Rohdaten::mischen_rueckruf;
  }
  // Whether ours demosaics this picture, none of LibRaw's demosaicing. The pattern as the
  // processing will have it by then: the second green taken as green.
  bool eigenes_ahd_genuegt() const {
    const unsigned f = imgdata.idata.filters;
    return imgdata.params.user_qual == 3 && callbacks.interpolate_bayer_cb == &Rohdaten::ahd_rueckruf &&
           imgdata.idata.colors == 3 && f > 1000 && ahd_bayer(f & ~((f & 0x55555555U) << 1));
  }

  // The processed picture, upright, into ziel (rows × columns × 3 floats of the size
  // get_mem_image_format gives): the samples copy_mem_image would write as 16 bits, each
  // divided by 65535. LibRaw copies on one core; here the rows are shared out, and the float
  // image is written directly, without a 16-bit copy in between.
  void als_float_kopieren(float* ziel) {
    const Gang g = gang();
    const std::vector<float> tafel = float_tafel();
    const float* kurve = tafel.data();
    const ushort(*bild)[4] = imgdata.image;
    // The walk, rows shared out; pixel(LibRaw's four samples, three floats) writes one pixel.
    auto kopieren = [&](auto pixel) {
#pragma omp parallel for schedule(static)
      for (int y = 0; y < g.hoehe; ++y) {
        std::ptrdiff_t q = g.start + y * g.zeile;
        float* z = ziel + static_cast<std::size_t>(y) * static_cast<std::size_t>(g.breite) * 3;
        for (int x = 0; x < g.breite; ++x, q += g.spalte, z += 3) pixel(bild[q], z);
      }
    };
    if (!zu_srgb_offen_) {
      mischen_nachholen();
      kopieren([kurve](const ushort* p, float* z) {
        for (int c = 0; c < 3; ++c) z[c] = kurve[p[c]];
      });
      return;
    }
    const Farbschritt schritt = farbschritt();
    kopieren([&schritt, kurve](const ushort* p, float* z) {
      std::uint16_t w[3];
      schritt(p, w);
      for (int c = 0; c < 3; ++c) z[c] = kurve[w[c]];
    });
  }

  // Whether als_codes can hand the processed picture over: LibRaw's image is the block lent to
  // it in copy_bayer, at the processed size.
  bool codes_moeglich() const {
    const auto& s = imgdata.sizes;
    return vierkanal_gehalten() && s.iwidth == s.width && s.iheight == s.height;
  }
  // The processed picture handed over as the codes of its samples (where codes_moeglich): the
  // colour step left over from processing done in LibRaw's image, in place, and the image
  // itself then given to the picture, with the walk and the floats that als_float_kopieren
  // would take. The same floats, pixel by pixel, without writing them.
  Codebild als_codes() {
    Codebild b;
    static_cast<Gang&>(b) = gang();
    b.tafel = float_tafel();
    const auto& s = imgdata.sizes;
    const std::ptrdiff_t n = std::ptrdiff_t{s.width} * s.height;
    ushort(*bild)[4] = imgdata.image;
    if (!zu_srgb_offen_) {
      mischen_nachholen();
    } else {
      const Farbschritt schritt = farbschritt();
      constexpr std::ptrdiff_t STUECK = 1 << 14;
#pragma omp parallel for schedule(static)
      for (std::ptrdiff_t a = 0; a < n; a += STUECK) schritt.an_ort(bild + a, std::min(STUECK, n - a));
    }
    b.codes = std::unique_ptr<std::uint16_t[], C_Rueckgabe>(static_cast<std::uint16_t*>(vierkanal_.p),
                                                            C_Rueckgabe{vierkanal_.bytes});
    imgdata.image = nullptr;
    vierkanal_ = {};
    return b;
  }

 private:
  // The walk through LibRaw's image that copy_mem_image takes for the orientation.
  Gang gang() {
    auto& s = imgdata.sizes;
    const auto ih = s.iheight, iw = s.iwidth, b = s.width, h = s.height;
    s.iheight = h;
    s.iwidth = b;
    Gang g;
    g.breite = (s.flip & 4) ? h : b;
    g.hoehe = (s.flip & 4) ? b : h;
    g.start = flip_index(0, 0);
    g.spalte = flip_index(0, 1) - g.start;
    g.zeile = flip_index(1, 0) - flip_index(0, g.breite) + g.spalte * g.breite;
    s.iheight = ih;
    s.iwidth = iw;
    return g;
  }
  // Every 16-bit value's float, through LibRaw's output curve and divided by 65535, worked out
  // once instead of three times for every pixel. The curve is worked out as copy_mem_image
  // does; its white point is fixed, since automatic brightening is always off here.
  std::vector<float> float_tafel() {
    const auto& o = imgdata.params;
    if (libraw_internal_data.output_data.histogram)
      gamma_curve(o.gamm[0], o.gamm[1], 2, static_cast<int>((0x2000 << 3) / o.bright));
    std::vector<float> tafel(0x10000);
    for (std::size_t v = 0; v < tafel.size(); ++v)
      tafel[v] = static_cast<float>(imgdata.color.curve[v]) / 65535.0f;
    return tafel;
  }
  // The colour step left over from processing, as convert_to_rgb_loop computes it, with the
  // highlights' blending where processing left that too.
  Farbschritt farbschritt() {
    Farbschritt f{};
    std::memcpy(f.m, zu_srgb_, sizeof f.m);
    f.mischen = mischen_offen_;
    f.grenze = f.mischen ? lichter_grenze(3, imgdata.color.pre_mul) : 0;
    mischen_offen_ = false;
    return f;
  }

  static void ahd_rueckruf(void* libraw) { static_cast<Rohdaten*>(static_cast<LibRaw*>(libraw))->ahd(); }
  // Where the colour step is left to the float copy, the blending of the highlights is too: it
  // works on each pixel alone, and nothing between here and the colour step reads the image.
  static void mischen_rueckruf(void* libraw) {
    auto& raw = *static_cast<Rohdaten*>(static_cast<LibRaw*>(libraw));
    raw.mischen_offen_ = true;
    // Fuji's rotation, which comes in between, mixes neighbouring pixels.
    if (!raw.farbschritt_spaeter() || raw.libraw_internal_data.internal_output_params.fuji_width)
      raw.mischen_nachholen();
  }
  void mischen_nachholen() {
    if (!mischen_offen_) return;
    mischen_offen_ = false;
    const auto& s = imgdata.sizes;
    lichter_mischen(imgdata.image, std::size_t{s.height} * s.width, imgdata.idata.colors, imgdata.color.pre_mul);
  }
  // Whether convert_to_rgb_loop leaves the colour step to the float copy: three colours, LibRaw's
  // colours to sRGB, and no stretch afterwards.
  bool farbschritt_spaeter() const {
    return !libraw_internal_data.internal_output_params.raw_color && imgdata.idata.colors == 3 &&
           imgdata.sizes.pixel_aspect == 1.0;
  }
  void ahd() {
    // What LibRaw would have done with quality 3: four colours go to VNG, and a pattern other
    // than the common Bayer one to its own AHD.
    if (imgdata.idata.colors > 3) {
      vng_interpolate();
      return;
    }
    if (imgdata.idata.colors != 3 || !ahd_bayer(imgdata.idata.filters)) {
      ahd_interpolate();
      return;
    }
    const AhdTafeln tafeln = ahd_tafeln(imgdata.color.rgb_cam, imgdata.idata.colors);
    border_interpolate(5);
    try {
      ahd_interpolieren(imgdata.image, imgdata.sizes.width, imgdata.sizes.height, imgdata.idata.filters,
                        tafeln.cbrt, tafeln.xyz_cam);
    } catch (const std::bad_alloc&) {
      throw LIBRAW_EXCEPTION_ALLOC;  // LibRaw's processing reports it as its own
    }
  }

  // The stream's header as nikon_load_raw reads it from the maker note (entry 0x96), in the
  // byte order LibRaw is reading in; none where it cannot be read, or where the stream is not
  // what our decoder reads (bytes after 0xFF stuffed, a depth other than 12 or 14 bits), and
  // LibRaw's own decoder then reads it with its own failures.
  std::optional<NikonStromKopf> nikon_kopf() {
    auto* ein = libraw_internal_data.internal_data.input;
    const auto& u = libraw_internal_data.unpacker_data;
    if (!ein || u.zero_after_ff || (u.tiff_bps != 12 && u.tiff_bps != 14) || u.data_offset < 0 ||
        !imgdata.rawdata.raw_image)
      return std::nullopt;
    auto lesen = [ein](INT64 wo, unsigned char* z, int n) {
      return ein->seek(wo, SEEK_SET) == 0 && ein->read(z, 1, static_cast<std::size_t>(n)) == n;
    };
    auto zahl = [&u](const unsigned char* b) {
      return static_cast<std::uint16_t>(u.order == 0x4949 ? b[0] | b[1] << 8 : b[0] << 8 | b[1]);
    };
    unsigned char version[2], vorhersage[8];
    if (!lesen(u.meta_offset, version, 2)) return std::nullopt;
    const INT64 hinter_version = u.meta_offset + 2 + (version[0] == 0x49 || version[1] == 0x58 ? 2110 : 0);
    if (!lesen(hinter_version, vorhersage, 8)) return std::nullopt;
    NikonStromKopf k;
    k.baum = (version[0] == 0x46 ? 2 : 0) + (u.tiff_bps == 14 ? 3 : 0);
    for (int i = 0; i < 4; ++i) k.vorhersage[i / 2][i % 2] = zahl(vorhersage + 2 * i);
    int max = 1 << u.tiff_bps & 0x7fff;
    if (version[0] == 0x44 && (version[1] == 0x20 || version[1] == 0x40)) {
      if (version[1] == 0x40) max /= 4;
      unsigned char teilung[2];
      if (!lesen(u.meta_offset + 562, teilung, 2)) return std::nullopt;
      k.teilung = zahl(teilung);
    }
    const ushort* kurve = imgdata.color.curve;
    while (max > 2 && kurve[max - 2] == kurve[max - 1]) --max;
    k.hoechstwert = max;
    return k;
  }

  // In LibRaw's place: its raw image, its input left where its decoder would leave it, and
  // every damage reported through its own report (the data-error callback with the position
  // its reader would be at, or at the end of the file its exception).
  void nikon_laden() {
    const std::optional<NikonStromKopf> kopf = nikon_kopf();
    if (!kopf) {
      (this->*libraw_nikon_)();
      return;
    }
    auto* ein = libraw_internal_data.internal_data.input;
    auto& u = libraw_internal_data.unpacker_data;
    const INT64 groesse = ein->size();
    const std::uint64_t verfuegbar = groesse > u.data_offset ? static_cast<std::uint64_t>(groesse - u.data_offset) : 0;
    INT64 lesestelle = u.data_offset;
    const Bytequelle quelle = [ein, &lesestelle](std::uint8_t* ziel, std::size_t n) -> std::size_t {
      if (ein->seek(lesestelle, SEEK_SET) != 0) return 0;
      const int k = ein->read(ziel, 1, n);
      if (k <= 0) return 0;
      lesestelle += k;
      return static_cast<std::size_t>(k);
    };
    const Stromfehler fehler = [this, ein, &u](std::uint64_t gelesen, bool hinter_ende) {
      if (u.data_error) {
        ++u.data_error;  // reported once, as LibRaw does
        return;
      }
      ein->seek(u.data_offset + static_cast<INT64>(gelesen), SEEK_SET);
      // LibRaw's reader failed to read past the end: the input knows it is at its end.
      if (hinter_ende) {
        unsigned char b;
        ein->read(&b, 1, 1);
      }
      derror();
    };
    const auto& s = imgdata.sizes;
    roh_leihen();
    nikon_selbst_ = true;
    const std::uint64_t gelesen = nikon_strom_dekodieren(*kopf, imgdata.color.curve, imgdata.rawdata.raw_image,
                                                         s.raw_width, s.height, verfuegbar, quelle, fehler);
    ein->seek(u.data_offset + static_cast<INT64>(gelesen), SEEK_SET);
  }

  // The raw image for our decoder, in place of the one LibRaw's unpack has just taken (not
  // touched yet): as the four-channel image, the block the file before used, of the size LibRaw
  // takes. What the decoder does not write (the rows below the picture) is zeroed, as LibRaw's
  // fresh block has it.
  void roh_leihen() {
    const auto& s = imgdata.sizes;
    if (!imgdata.rawdata.raw_alloc || imgdata.rawdata.raw_image != imgdata.rawdata.raw_alloc ||
        s.raw_pitch != static_cast<unsigned>(s.raw_width) * 2)
      return;
    std::size_t breite = s.raw_width, hoehe = s.raw_height;
    hoehe = std::max<std::size_t>(hoehe, std::size_t{s.height} + s.top_margin);
    breite = std::max<std::size_t>(breite, std::size_t{s.width} + s.left_margin);
    imgdata.rawdata.raw_image = nullptr;
    roh_ = leihen(imgdata.rawdata.raw_alloc, breite * (hoehe + 8) * sizeof(ushort) + LIBRAW_RAND);
    imgdata.rawdata.raw_image = static_cast<ushort*>(roh_.p);
    const std::size_t geschrieben = static_cast<std::size_t>(s.raw_width) * s.height * sizeof(ushort);
    std::memset(static_cast<std::uint8_t*>(roh_.p) + geschrieben, 0, roh_.bytes - geschrieben);
  }

  // The bytes LibRaw's memory manager adds to each of its blocks, zeroed in the lent ones too.
  static constexpr std::size_t LIBRAW_RAND = 1024;
  Leihe vierkanal_, roh_;  // the lent four-channel and raw images while LibRaw holds them
  float zu_srgb_[3][4] = {};
  bool zu_srgb_offen_ = false;
  bool mischen_offen_ = false;  // the highlights' blending left to the float copy
  void (LibRaw::*libraw_nikon_)() = nullptr;
  bool nikon_selbst_ = false;

 public:
  // Whether the last unpack's data went through our decoder.
  bool nikon_selbst() const { return nikon_selbst_; }
};

// Nikon's raw formats and the LibRaw decoders that read them. A NEF whose container names
// another decoder (a compression code no Nikon body writes) is damaged: the other decoders
// read the bytes as something they are not and return noise without an error.
enum class Art { gepackt, ungepackt, gepackt_14, zeilen_gepackt, komprimiert, sonstige };
struct NikonDekoder {
  const char* name;
  Art art;
};
constexpr NikonDekoder NIKON_DEKODER[] = {
    {"packed_load_raw()", Art::gepackt},
    {"unpacked_load_raw()", Art::ungepackt},
    {"nikon_14bit_load_raw()", Art::gepackt_14},
    {"nikon_load_padded_packed_raw()", Art::zeilen_gepackt},
    {"nikon_load_striped_packed_raw()", Art::sonstige},
    {"nikon_load_raw()", Art::komprimiert},
    {"nikon_load_sraw()", Art::sonstige},
    {"nikon_yuv_load_raw()", Art::sonstige},
};

// A colour filter pattern must be a 2×2 arrangement of one red, two greens and one blue.
void cfa_pruefen(const RohIfd& ifd) {
  const auto& m = ifd.cfa_muster;
  auto anzahl = [&m](long farbe) { return std::count(m.begin(), m.end(), farbe); };
  const bool raster_2x2 = ifd.cfa_raster.empty() || ifd.cfa_raster == std::vector<long>{2, 2};
  if (m.size() == 4 && raster_2x2 && anzahl(0) == 1 && anzahl(1) == 2 && anzahl(2) == 1) return;
  std::string werte;
  for (long w : m) {
    if (!werte.empty()) werte += ' ';
    werte += std::to_string(w);
  }
  scheitern(T("nef_container",
              fmt::arg("e", m.empty() ? T("nef_kein_cfa") : T("nef_cfa_muster", fmt::arg("m", werte)))));
}

// Every IFD that holds colour filter array data is checked before LibRaw opens the file: with a
// pattern value it has no colour for, LibRaw's own identification reads memory nobody wrote.
void cfa_vorab_pruefen(const NefMetadaten& metadaten) {
  constexpr long CFA = 32803;
  for (const RohIfd& ifd : bild_ifds(metadaten))
    if (ifd.photometrisch == CFA) cfa_pruefen(ifd);
}

// The raw IFD as the file stores it: a 2×2 colour filter pattern of one red, two greens and
// one blue for Bayer data, and strips that lie inside the file, one after the other. LibRaw
// takes a pattern value it has no colour for, or a pattern read from beyond the file, and
// demosaics with it (reading memory it never wrote); from strip offsets that were damaged it
// reads from wherever they point.
void roh_ifd_pruefen(const Rohdaten& raw, const NefMetadaten& metadaten, bool bayer, bool komprimiert,
                     std::uintmax_t dateigroesse) {
  auto ablehnen = [](const std::string& grund) { scheitern(T("nef_container", fmt::arg("e", grund))); };
  const std::uint64_t anfang = static_cast<std::uint64_t>(std::max<std::int64_t>(raw.daten_anfang(), 0));
  const std::optional<RohIfd> ifd = roh_ifd(metadaten, anfang);
  if (!ifd) ablehnen(T("nef_kein_roh_ifd"));

  if (bayer) cfa_pruefen(*ifd);
  // LibRaw reads Bayer data whatever the IFD calls them, and other interpretations garble them.
  constexpr long CFA = 32803;
  if (bayer && ifd->photometrisch != -1 && ifd->photometrisch != CFA)
    ablehnen(T("nef_photometrisch", fmt::arg("p", ifd->photometrisch)));

  const auto& anfaenge = ifd->streifen_anfaenge;
  const auto& laengen = ifd->streifen_laengen;
  if (anfaenge.empty() || laengen.size() != anfaenge.size()) ablehnen(T("nef_streifen_fehlen"));
  for (std::size_t i = 0; i < anfaenge.size(); ++i) {
    // Uncompressed data are read as one run from the first strip on.
    const bool luecke = !komprimiert && i > 0 && anfaenge[i] != anfaenge[i - 1] + laengen[i - 1];
    if (anfaenge[i] == 0 || laengen[i] == 0 || luecke)
      ablehnen(T("nef_streifen", fmt::arg("i", i + 1), fmt::arg("n", anfaenge.size())));
    // A strip that runs past the end: the file was cut short.
    if (anfaenge[i] >= dateigroesse || laengen[i] > dateigroesse - anfaenge[i])
      scheitern(libraw_text(LIBRAW_IO_ERROR) + ": " + T("nef_unvollstaendig"));
  }
}

// Refuses a raw whose container does not describe raw data that a Nikon decoder can read in
// full: a decoder reads what the file gives it, and rows it cannot fill keep whatever the
// memory held before (possibly another photo's pixels).
Art container_pruefen(Rohdaten& raw, const NefMetadaten& metadaten, std::uintmax_t dateigroesse) {
  libraw_decoder_info_t info{};
  if (raw.get_decoder_info(&info) != LIBRAW_SUCCESS || !info.decoder_name)
    scheitern(T("nef_container", fmt::arg("e", T("nef_kein_dekoder"))));
  const std::string_view dekoder = info.decoder_name;
  const NikonDekoder* gefunden = nullptr;
  for (const auto& d : NIKON_DEKODER)
    if (dekoder == d.name) gefunden = &d;
  if (!gefunden) scheitern(T("nef_container", fmt::arg("e", std::string(dekoder))));

  const auto& s = raw.imgdata.sizes;
  const auto& id = raw.imgdata.idata;
  // Every Nikon body but the small-raw and YUV modes records through a Bayer pattern.
  const bool bayer = gefunden->art != Art::sonstige || dekoder == "nikon_load_striped_packed_raw()";
  roh_ifd_pruefen(raw, metadaten, bayer, gefunden->art == Art::komprimiert, dateigroesse);
  if (bayer && (id.filters == 0 || id.filters == 1 || id.filters == 9 || id.colors != 3))
    scheitern(T("nef_container", fmt::arg("e", T("nef_kein_cfa"))));

  const std::uint64_t breite = s.raw_width, hoehe = s.raw_height;
  std::uint64_t bits = raw.bits();
  std::uint64_t zeile = 0;  // bytes per row the decoder reads
  switch (gefunden->art) {
    case Art::gepackt: {
      // As LibRaw's packed decoder counts a row: optionally padded to even, or one byte in 16
      // stuffed.
      zeile = breite * bits / 8;
      zeile += zeile & (raw.zeilen_bytes() >> 7);
      if (raw.zeilen_bytes() & 1) zeile = zeile * 16 / 15;
      break;
    }
    case Art::ungepackt: zeile = breite * 2; break;
    case Art::gepackt_14: zeile = (breite * 14 + 7) / 8; bits = 14; break;
    case Art::zeilen_gepackt: zeile = raw.zeilen_bytes(); break;
    default: break;
  }
  const std::uint64_t anfang = static_cast<std::uint64_t>(std::max<std::int64_t>(raw.daten_anfang(), 0));
  if (anfang >= dateigroesse)
    scheitern(libraw_text(LIBRAW_IO_ERROR) + ": " + T("nef_unvollstaendig"));
  if (zeile == 0) return gefunden->art;  // compressed: checked after decoding
  if ((gefunden->art == Art::gepackt || gefunden->art == Art::ungepackt) && (bits < 8 || bits > 16))
    scheitern(T("nef_container", fmt::arg("e", T("nef_bits", fmt::arg("bits", bits)))));
  const std::uint64_t bedarf = zeile * hoehe;
  if (anfang + bedarf > dateigroesse)
    scheitern(libraw_text(LIBRAW_IO_ERROR) + ": " + T("nef_unvollstaendig"));
  // The strips' byte count must fit the size and bit depth: more or fewer bytes mean a width,
  // height or depth that does not belong to the data, and a sheared or noisy picture. Real
  // files end their data exactly or with a short tail, never with most of a row: a width one
  // pixel off leaves a whole column's bytes over.
  const std::uint64_t laenge = raw.daten_laenge();
  const std::uint64_t spiel = std::min<std::uint64_t>(512, zeile / 2);
  if (laenge != 0 && (laenge < bedarf || laenge > bedarf + spiel))
    scheitern(T("nef_container",
                fmt::arg("e", T("nef_bytes", fmt::arg("n", laenge), fmt::arg("b", breite),
                                fmt::arg("h", hoehe), fmt::arg("bits", bits)))));
  return gefunden->art;
}

// The raw IFD's entries, read from the file as it stores them: an entry count larger than the
// entries there makes every reader take what follows (value arrays, raw data) for entries, and
// LibRaw then takes junk for black levels and sizes. Such junk breaks the ascending order of tag
// numbers and TIFF's types, which every raw IFD a camera writes keeps.
void roh_ifd_eintraege_pruefen(const std::filesystem::path& pfad, std::uint64_t daten_anfang,
                               std::uintmax_t dateigroesse) {
  std::ifstream datei(pfad, std::ios::binary);
  auto lesen = [&](std::uint64_t wo, std::size_t n) {
    std::vector<unsigned char> b(n);
    if (wo > dateigroesse || n > dateigroesse - wo) return std::vector<unsigned char>{};
    datei.seekg(static_cast<std::streamoff>(wo));
    datei.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    if (datei.gcount() != static_cast<std::streamsize>(n)) {
      datei.clear();
      return std::vector<unsigned char>{};
    }
    return b;
  };
  const auto kopf = lesen(0, 8);
  if (kopf.size() != 8) return;
  const bool gross = kopf[0] == 'M';
  auto zahl = [gross](const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{p[gross ? i : n - 1 - i]} << (8 * (n - 1 - i));
    return v;
  };
  // IFD0 and its sub-IFDs, the only places a NEF keeps picture data.
  std::vector<std::uint64_t> ifds = {zahl(&kopf[4], 4)};
  for (std::size_t k = 0; k < ifds.size() && k < 16; ++k) {
    const auto anzahl_bytes = lesen(ifds[k], 2);
    if (anzahl_bytes.size() != 2) continue;
    const std::size_t n = zahl(anzahl_bytes.data(), 2);
    const auto e = lesen(ifds[k] + 2, 12 * n);
    bool geordnet = !e.empty() || n == 0, roh = false;
    for (std::size_t i = 0; i < n && !e.empty(); ++i) {
      const unsigned char* p = &e[12 * i];
      const std::uint64_t tag = zahl(p, 2), typ = zahl(p + 2, 2), anzahl = zahl(p + 4, 4), wert = zahl(p + 8, 4);
      if (typ == 0 || typ > 13 || (i > 0 && tag <= zahl(p - 12, 2))) geordnet = false;
      if (tag == 273 && anzahl >= 1 && (typ == 3 || typ == 4)) {
        // The first strip's offset, in the entry or in the array it points at.
        if (anzahl == 1) roh = (typ == 3 ? zahl(p + 8, 2) : wert) == daten_anfang;
        else if (const auto a = lesen(wert, typ == 3 ? 2 : 4); !a.empty())
          roh = zahl(a.data(), static_cast<int>(a.size())) == daten_anfang;
      }
      if (k == 0 && tag == 330 && (typ == 4 || typ == 13) && anzahl >= 1 && anzahl <= 8) {
        if (anzahl == 1) ifds.push_back(wert);
        else if (const auto a = lesen(wert, 4 * anzahl); !a.empty())
          for (std::size_t j = 0; j < anzahl; ++j) ifds.push_back(zahl(&a[4 * j], 4));
      }
    }
    if (roh && !geordnet)
      scheitern(T("nef_container", fmt::arg("e", T("nef_ifd_eintraege", fmt::arg("n", n)))));
  }
}

// The black level LibRaw took, against the white level and against the maker note's tag as the
// file stores it: four values (one for each colour filter position), inside the file, each below
// the white level. LibRaw reads the tag's four values wherever they point, past the end of a
// cut file too, and a black level at or above the white level leaves a black or cast picture.
void schwarzwert_pruefen(const Rohdaten& raw, const NefMetadaten& metadaten) {
  if (metadaten.schwarzwerte_0x3d && metadaten.schwarzwerte_0x3d->size() != 4)
    scheitern(T("nef_schwarz_werte", fmt::arg("n", metadaten.schwarzwerte_0x3d->size())));
  const auto& c = raw.imgdata.color;
  for (int k = 0; k < 4; ++k) {
    const unsigned schwarz = c.black + c.cblack[k];
    if (c.maximum > 0 && schwarz >= c.maximum)
      scheitern(T("nef_schwarz", fmt::arg("s", schwarz),
                  fmt::arg("e", T("nef_schwarz_weiss", fmt::arg("w", c.maximum)))));
  }
}

// What the decoded raw data say of themselves, from every 16th row (a small part of the decode's
// time). Data that are read shifted, or with a packing they do not have, are noise over the
// whole range: neighbouring samples of a colour then differ as much as distant ones, and by a
// good part of the range, which no photograph comes near (neighbours differ by at most a few
// per cent of it, even in fine detail). A black level from the maker note that most of the
// data lie far below was not written for these data.
void rohdaten_plausibel(const Rohdaten& raw, const NefMetadaten& metadaten) {
  const auto& s = raw.imgdata.sizes;
  const ushort* bild = raw.imgdata.rawdata.raw_image;
  const auto& c = raw.imgdata.color;
  if (!bild || s.raw_width < 70 || s.raw_height < 3 || c.maximum <= c.black) return;
  const std::size_t schritt = s.raw_pitch / sizeof(ushort);
  const double spanne = c.maximum - c.black;
  const unsigned tief = metadaten.schwarzwerte_0x3d && c.black >= 64 ? c.black * 3 / 4 : 0;
  double nah = 0.0, fern = 0.0;
  std::uint64_t n = 0, darunter = 0;
  for (int y = 0; y + 2 < s.raw_height; y += 16) {
    const ushort* z = bild + static_cast<std::size_t>(y) * schritt;
    std::int64_t zeile_nah = 0, zeile_fern = 0;
    for (int x = 0; x + 64 < s.raw_width; ++x) {
      zeile_nah += std::abs(int{z[x]} - int{z[x + 2]});
      zeile_fern += std::abs(int{z[x]} - int{z[x + 64]});
      darunter += z[x] < tief;
    }
    nah += static_cast<double>(zeile_nah);
    fern += static_cast<double>(zeile_fern);
    n += static_cast<std::uint64_t>(s.raw_width - 64);
  }
  if (n == 0) return;
  if (nah / static_cast<double>(n) > 0.15 * spanne && nah > 0.5 * fern) scheitern(T("nef_rauschen"));
  if (darunter * 20 > n)
    scheitern(T("nef_schwarz", fmt::arg("s", c.black),
                fmt::arg("e", T("nef_schwarz_darunter", fmt::arg("p", darunter * 100 / n)))));
}

// After a lossless stream, the decoder stands at the stream's end: a height that says fewer rows
// than the stream holds leaves most of it unread (and the rest of the picture lost without an
// error), a stream that runs past its strip was decoded from whatever follows.
void strom_ende_pruefen(const Rohdaten& raw) {
  const std::int64_t anfang = raw.daten_anfang(), ende = raw.lese_position();
  const auto laenge = static_cast<std::int64_t>(raw.daten_laenge());
  if (anfang <= 0 || ende < 0 || laenge <= 0) return;
  // Up to a few bytes read ahead; real files pad a stream by less than a row.
  const std::int64_t zeile = laenge / std::max<std::int64_t>(1, raw.imgdata.sizes.raw_height);
  const std::int64_t rest = anfang + laenge - ende;
  if (rest < -16 || rest > std::max<std::int64_t>(1024, 4 * zeile))
    scheitern(T("nef_strom_ende"));
}

// LibRaw cannot hand an allocation failure inside its parallel demosaicing back to us (it ends
// the process), so the memory the development will need beyond what is held already is asked
// for first: LibRaw's four-channel image, the demosaicing's working tiles
// (26 bytes for each of 512 × 512 pixels, one set per thread) and a margin for the rest. Our
// own AHD takes less and takes it before its parallel loop, where a failure is reported; the
// tiles are for LibRaw's, which still demosaics the patterns ours leaves to it, and only asked
// for where it does (on a machine of many cores they are a hundred MiB).
void speicher_pruefen(const Rohdaten& raw) {
  const bool libraws_ahd = !raw.eigenes_ahd_genuegt();
  const std::size_t kacheln =
      libraws_ahd ? std::size_t{26} * 512 * 512 * static_cast<std::size_t>(std::max(1, omp_get_max_threads())) : 0;
  const std::size_t bedarf = raw.bild_bytes() + kacheln + (std::size_t{16} << 20);
  void* probe = std::malloc(bedarf);
  if (!probe) throw std::bad_alloc();
  std::free(probe);
  if (!libraws_ahd) return;
  // Each thread of the demosaicing takes its tiles inside LibRaw's parallel region, where a
  // failure cannot be caught and ends the process, and from its own arena, which the sum above
  // does not reach. So each thread takes them once here: a failure is the memory message, and
  // what was taken stays in that thread's arena for the demosaicing.
  std::atomic<bool> fehlt{false};
#pragma omp parallel
  {
    void* kachel = std::malloc(std::size_t{26} * 512 * 512 + 1024);
    if (!kachel) fehlt = true;
    std::free(kachel);
  }
  if (fehlt) throw std::bad_alloc();
}

// High-efficiency NEFs (NEFCompression 13 HE, 14 HE*) decode into noise without any error in
// LibRaw releases that do not know the codec, so they are refused before decoding.
void he_ablehnen(const LibRaw& raw, const NefMetadaten& metadaten) {
  int kompression = raw.imgdata.makernotes.nikon.NEFCompression;
  if (kompression != 13 && kompression != 14) kompression = metadaten.kompression_0x51.value_or(0);
  if (kompression == 13 || kompression == 14)
    throw HighEfficiency(T("nef_he", fmt::arg("c", kompression)));
}

// Nikon bodies get the colours of our own table, whichever LibRaw is installed; LibRaw's own
// colour data stay only for bodies the table does not name. The body is looked up by the EXIF
// model, which LibRaw may have renamed.
void nikon_farben_setzen(Rohdaten& raw, const NefMetadaten& metadaten) {
  const auto& id = raw.imgdata.idata;
  if (std::string_view(id.make) != "Nikon" || id.colors != 3) return;
  const std::string modell = metadaten.modell.value_or(std::string("NIKON ") + id.model);
  if (const NikonFarbmatrix* m = nikon_farbmatrix(modell)) raw.farbmatrix_setzen(m->xyz_zu_kamera);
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

Entwickelt entwickeln(const std::filesystem::path& pfad, Hinweise* hinweise, NefMetadaten& metadaten,
                      const std::function<void(const NefMetadaten&)>& gelesen, Bildspeicher* bilder,
                      const std::function<bool(const NefMetadaten&)>& als_codes) {
  auto raw = std::make_unique<Rohdaten>();  // 766 KB: not on the stack
  Datenfehler fehler;
  raw->set_dataerror_handler(datenfehler_melden, &fehler);
#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
  raw->set_memerror_handler(speicherfehler_melden, &fehler);
#endif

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
  metadaten = nef_metadaten_lesen(pfad);  // the one metadata read of this file
  // Without them the file would look damaged: the memory message instead.
  if (metadaten.speicher_fehlte) throw std::bad_alloc();
  if (gelesen) gelesen(metadaten);
  cfa_vorab_pruefen(metadaten);
  pruefen(oeffnen(*raw, pfad), fehler);
  he_ablehnen(*raw, metadaten);
  nikon_farben_setzen(*raw, metadaten);
  unbekannte_kamera_ablehnen(*raw);
  Art art = Art::sonstige;
  {
    std::error_code ec;
    const std::uintmax_t groesse = std::filesystem::file_size(pfad, ec);
    if (ec) scheitern(systemtext(ec));
    roh_ifd_eintraege_pruefen(pfad, static_cast<std::uint64_t>(std::max<std::int64_t>(raw->daten_anfang(), 0)),
                              groesse);
    art = container_pruefen(*raw, metadaten, groesse);
  }
  schwarzwert_pruefen(*raw, metadaten);
  if (flip_aus_ungueltiger_orientation(raw->imgdata.sizes.flip, metadaten.orientation_roh)) {
    raw->imgdata.params.user_flip = 0;
    raw->imgdata.sizes.flip = 0;
  }
  const int flip = raw->imgdata.sizes.flip;
  // The orientation that LibRaw leaves to us is applied to the floats.
  const bool codes =
      als_codes && als_codes(metadaten) && (flip != 0 || metadaten.orientation() == ORIENTATION_NORMAL);

  // The float image, where the picture is not handed over as its codes. In a batch, the file
  // before is being finished while this one decodes, in an image of the same size from the
  // caller's store that it gives up soon: this file's image is then taken only when LibRaw's is
  // ready to be copied, from that memory, already mapped. Otherwise it is taken now. LibRaw's
  // four-channel image and the raw image are lent to it from the store's blocks of the C
  // library's heap (see copy_bayer and roh_leihen).
  int breite = 0, hoehe = 0, farben = 0, bits = 0;
  raw->get_mem_image_format(&breite, &hoehe, &farben, &bits);
  if (farben != 3 || bits != 16)
    scheitern(T("nef_format", fmt::arg("farben", farben), fmt::arg("bits", bits)));
  if (breite <= 0 || hoehe <= 0) scheitern(libraw_text(LIBRAW_DATA_ERROR));
  const std::size_t float_bytes = static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe) *
                                  LinearBild::kanaele * sizeof(float);
  struct Erwartung {
    Bildspeicher* bilder = nullptr;
    std::size_t bytes = 0;
    ~Erwartung() {
      if (bilder) bilder->erwartung_aufheben(bytes);
    }
  } erwartung;
  Entwickelt e;
  LinearBild& lin = e.lin;
  if (!codes && bilder && bilder->erwarten(float_bytes)) {
    erwartung.bilder = bilder;
    erwartung.bytes = float_bytes;
  } else if (!codes) {
    lin = bild_roh<LinearBild>(breite, hoehe);
  }
  // In a batch, the picture is LibRaw's four-channel image in the block of the file before,
  // which the file being finished gives back once it has scaled its picture. Waited for before
  // the unpack (bounded, should that finishing stall): the unpack, on one core, then runs
  // beside that file's encoding, on one core, rather than beside its scaling, and the image is
  // not taken a second time from fresh memory.
  if (codes && bilder) c_block_abwarten(raw->vierkanal_bytes(), std::chrono::seconds(5));
  pruefen(raw->auspacken(art == Art::komprimiert), fehler);
  if (art == Art::komprimiert) strom_ende_pruefen(*raw);
  rohdaten_plausibel(*raw, metadaten);
  raw->eigenes_ahd();
  raw->eigenes_mischen();
  speicher_pruefen(*raw);
  pruefen(raw->dcraw_process(), fehler);

  // The processed size as predicted before processing; should LibRaw have come out otherwise,
  // the image is taken anew (and taken here when it was left for now).
  raw->get_mem_image_format(&breite, &hoehe, &farben, &bits);
  // When LibRaw 0.20 cannot allocate its four-channel image, it reports success all the same,
  // with a picture of no size (the size was known to be there before processing).
  if (!raw->imgdata.image || breite <= 0 || hoehe <= 0) throw std::bad_alloc();
  if (codes && raw->codes_moeglich()) {
    e.codes = raw->als_codes();
    pruefen(LIBRAW_SUCCESS, fehler);
    return e;
  }
  if (breite != lin.breite || hoehe != lin.hoehe || lin.daten.empty()) {
    lin = {};
    // The image of the other file's stages comes back once they have scaled it: waited for,
    // so that this one is not a second from fresh memory (bounded, should they stall).
    if (erwartung.bilder && static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe) *
                                    LinearBild::kanaele * sizeof(float) == erwartung.bytes)
      erwartung.bilder->frei_abwarten(erwartung.bytes, std::chrono::seconds(5));
    lin = bild_roh<LinearBild>(breite, hoehe);
  }
  raw->als_float_kopieren(lin.daten.data());
  pruefen(LIBRAW_SUCCESS, fehler);
  // LibRaw's own buffers are no longer needed.
  raw.reset();

  if (flip == 0) {
    const int ori = metadaten.orientation();
    if (ori != ORIENTATION_NORMAL) {
      if (hinweise) hinweise->push_back(T("ausrichtung_nachgeholt", fmt::arg("ori", ori)));
      lin = ausrichtung_anwenden(std::move(lin), ori);
    }
  }
  return e;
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

Ausgepackt _rohdaten_auspacken(const std::filesystem::path& pfad, bool eigener_nikon_dekoder) {
  auto raw = std::make_unique<Rohdaten>();
  Datenfehler fehler;
  raw->set_dataerror_handler(datenfehler_melden, &fehler);
  Ausgepackt a;
  a.rueckgabe = oeffnen(*raw, pfad);
  if (a.rueckgabe != LIBRAW_SUCCESS) return a;
  const auto start = std::chrono::steady_clock::now();
  a.rueckgabe = raw->auspacken(eigener_nikon_dekoder);
  a.sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  a.datenfehler = fehler.text;
  a.lese_position = raw->lese_position();
  a.eigener_dekoder = raw->nikon_selbst();
  const auto& s = raw->imgdata.sizes;
  if (const ushort* bild = raw->imgdata.rawdata.raw_image)
    a.samples.assign(bild, bild + static_cast<std::size_t>(s.raw_width) * s.height);
  return a;
}

std::size_t nef_bildpunkte(const std::filesystem::path& pfad) noexcept {
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pfad, ec)) return 0;  // a pipe would wait for a writer
    // The largest picture its IFDs describe: the raw data's.
    std::size_t groesste = 0;
    for (const RohIfd& ifd : bild_ifds(nef_metadaten_lesen(pfad)))
      if (ifd.breite > 0 && ifd.hoehe > 0 && ifd.breite <= 1 << 16 && ifd.hoehe <= 1 << 16)
        groesste = std::max(groesste, static_cast<std::size_t>(ifd.breite) * static_cast<std::size_t>(ifd.hoehe));
    return groesste;
  } catch (...) {
    return 0;
  }
}

std::string libraw_version() {
  // The library actually loaded, which may be newer than the headers built against.
  const int v = LibRaw::versionNumber();
  return fmt::format("{}.{}.{}", (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

Entwickelt nef_entwickeln(const std::filesystem::path& pfad, Hinweise* hinweise, NefMetadaten* metadaten,
                          const std::function<void(const NefMetadaten&)>& gelesen_sehen, Bildspeicher* bilder,
                          const std::function<bool(const NefMetadaten&)>& als_codes) {
  NefMetadaten gelesen;
  try {
    Entwickelt e = entwickeln(pfad, hinweise, gelesen, gelesen_sehen, bilder, als_codes);
    if (metadaten) *metadaten = std::move(gelesen);
    return e;
  } catch (const std::bad_alloc&) {
    throw;  // the memory message, the same in every stage
  } catch (const std::system_error& e) {
    // A thread that could not be started: the same shortage as memory.
    if (mangel(e.code())) throw;
    throw std::runtime_error(T("nef_fehler", fmt::arg("e", std::string(e.what()))));
  } catch (const HighEfficiency& e) {
    throw std::runtime_error(T("nef_fehler_he", fmt::arg("e", std::string(e.what()))));
  } catch (const std::exception& e) {
    throw std::runtime_error(T("nef_fehler", fmt::arg("e", std::string(e.what()))));
  }
}

LinearBild nef_laden_linear(const std::filesystem::path& pfad, Hinweise* hinweise, NefMetadaten* metadaten,
                            const std::function<void(const NefMetadaten&)>& gelesen_sehen, Bildspeicher* bilder) {
  return nef_entwickeln(pfad, hinweise, metadaten, gelesen_sehen, bilder).lin;
}

}  // namespace quorvel
