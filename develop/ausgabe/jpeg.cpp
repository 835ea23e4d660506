#include "develop/ausgabe/jpeg.h"

#include "texte/texte.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
// libjpeg's system-dependent memory functions (its jmemsys part), in place of the library's
// default ones (jmemnobs: malloc and free), which the linker then leaves out of the static
// library. One change: an optimised JPEG keeps all its coefficients, a large block per colour
// (14 MB at 4K), and Windows' heap gives blocks of that size back to the system when they are
// freed, so that every picture got fresh pages, faulted in and cleared one by one (about 150 ms
// per picture on the build machine). Freed large blocks are kept for the next picture instead,
// up to 64 MiB, the oldest going first, as glibc's heap keeps them on Linux.
namespace {

constexpr std::size_t KOPF = 16;  // the block's size, before what libjpeg gets (keeps alignment)
constexpr std::size_t BEHALTEN_AB = std::size_t{1} << 20;
constexpr std::size_t BEHALTEN_HOECHSTENS = std::size_t{64} << 20;

struct JpegVorrat {
  std::mutex sperre;
  std::deque<std::pair<char*, std::size_t>> bloecke;  // oldest first
  std::size_t summe = 0;
};
// Never destroyed: a thread may still encode while the process ends.
JpegVorrat& jpeg_vorrat() {
  static auto* v = new JpegVorrat;
  return *v;
}

}  // namespace

extern "C" {

void* jpeg_get_small(j_common_ptr, std::size_t n) { return std::malloc(n); }
void jpeg_free_small(j_common_ptr, void* objekt, std::size_t) { std::free(objekt); }

void* jpeg_get_large(j_common_ptr, std::size_t n) {
  if (n > static_cast<std::size_t>(-1) - KOPF) return nullptr;
  const std::size_t gesamt = n + KOPF;
  JpegVorrat& v = jpeg_vorrat();
  char* p = nullptr;
  if (gesamt >= BEHALTEN_AB) {
    std::lock_guard<std::mutex> lock(v.sperre);
    for (auto it = v.bloecke.begin(); it != v.bloecke.end(); ++it)
      if (it->second == gesamt) {
        p = it->first;
        v.summe -= gesamt;
        v.bloecke.erase(it);
        break;
      }
  }
  if (!p) p = static_cast<char*>(std::malloc(gesamt));
  if (!p) {
    // Short of memory: what is kept goes back first.
    std::deque<std::pair<char*, std::size_t>> frei;
    {
      std::lock_guard<std::mutex> lock(v.sperre);
      frei.swap(v.bloecke);
      v.summe = 0;
    }
    for (auto& [b, g] : frei) std::free(b);
    p = static_cast<char*>(std::malloc(gesamt));
    if (!p) return nullptr;  // libjpeg reports it as out of memory
  }
  std::memcpy(p, &gesamt, sizeof gesamt);
  return p + KOPF;
}

void jpeg_free_large(j_common_ptr, void* objekt, std::size_t) {
  if (!objekt) return;
  char* p = static_cast<char*>(objekt) - KOPF;
  std::size_t gesamt = 0;
  std::memcpy(&gesamt, p, sizeof gesamt);
  std::vector<char*> frei;
  if (gesamt >= BEHALTEN_AB && gesamt <= BEHALTEN_HOECHSTENS) {
    JpegVorrat& v = jpeg_vorrat();
    std::lock_guard<std::mutex> lock(v.sperre);
    while (v.summe + gesamt > BEHALTEN_HOECHSTENS && !v.bloecke.empty()) {
      frei.push_back(v.bloecke.front().first);
      v.summe -= v.bloecke.front().second;
      v.bloecke.pop_front();
    }
    v.bloecke.emplace_back(p, gesamt);
    v.summe += gesamt;
    p = nullptr;
  }
  for (char* b : frei) std::free(b);
  std::free(p);
}

std::size_t jpeg_mem_available(j_common_ptr cinfo, std::size_t, std::size_t max_bytes_needed,
                               std::size_t already_allocated) {
  const auto grenze = static_cast<std::size_t>(cinfo->mem->max_memory_to_use);
  if (grenze == 0) return max_bytes_needed;
  return grenze > already_allocated ? grenze - already_allocated : 0;
}

void jpeg_open_backing_store(j_common_ptr cinfo, struct backing_store_struct*, long) {
  ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}

long jpeg_mem_init(j_common_ptr) { return 0; }
void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"
#endif

namespace quorvel {

namespace {

constexpr std::size_t PUFFER = 1 << 18;

// Appends the compressed bytes to a vector that the caller owns. libjpeg writes into a small
// buffer of its own that stays in the cache; each full buffer is appended to the vector, whose
// room is reserved once for the expected size, so that the output is neither copied on growth
// nor cleared before it is written.
struct VektorZiel {
  jpeg_destination_mgr mgr{};
  Bytes* bytes = nullptr;
  std::size_t erwartet = 0;
  std::vector<JOCTET> puffer;

  static void start(j_compress_ptr c) {
    auto* z = reinterpret_cast<VektorZiel*>(c->dest);
    z->puffer.resize(PUFFER);
    z->bytes->clear();
    z->bytes->reserve(z->erwartet);
    z->mgr.next_output_byte = z->puffer.data();
    z->mgr.free_in_buffer = z->puffer.size();
  }
  static boolean leeren(j_compress_ptr c) {
    auto* z = reinterpret_cast<VektorZiel*>(c->dest);
    z->bytes->insert(z->bytes->end(), z->puffer.begin(), z->puffer.end());
    z->mgr.next_output_byte = z->puffer.data();
    z->mgr.free_in_buffer = z->puffer.size();
    return TRUE;
  }
  static void ende(j_compress_ptr c) {
    auto* z = reinterpret_cast<VektorZiel*>(c->dest);
    const std::size_t voll = z->puffer.size() - z->mgr.free_in_buffer;
    z->bytes->insert(z->bytes->end(), z->puffer.begin(), z->puffer.begin() + static_cast<std::ptrdiff_t>(voll));
  }
};

// libjpeg's errors become exceptions instead of ending the process; its warnings are not
// printed.
jpeg_error_mgr* fehler_melden(jpeg_error_mgr& fehler) {
  jpeg_std_error(&fehler);
  fehler.error_exit = [](j_common_ptr info) {
    // The memory message, the same in every stage.
    if (info->err->msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    throw std::runtime_error(std::string("JPEG: ") + text);
  };
  fehler.output_message = [](j_common_ptr) {};
  return &fehler;
}

// The compressor behind RAII; libjpeg's errors become exceptions instead of ending the process.
class Kompressor {
 public:
  // erwartet: the room reserved for the output at first (it grows beyond when needed).
  Kompressor(Bytes& ausgabe, std::size_t erwartet) {
    c_.err = fehler_melden(fehler_);
    jpeg_create_compress(&c_);
    ziel_.bytes = &ausgabe;
    ziel_.erwartet = erwartet;
    ziel_.mgr.init_destination = VektorZiel::start;
    ziel_.mgr.empty_output_buffer = VektorZiel::leeren;
    ziel_.mgr.term_destination = VektorZiel::ende;
    c_.dest = &ziel_.mgr;
  }
  ~Kompressor() { jpeg_destroy_compress(&c_); }
  Kompressor(const Kompressor&) = delete;
  Kompressor& operator=(const Kompressor&) = delete;

  jpeg_compress_struct* operator->() { return &c_; }
  jpeg_compress_struct* get() { return &c_; }

  // Every row, each once bereit says it is final (when given).
  void zeilen_schreiben(const std::uint8_t* pixel, std::size_t zeilenlaenge,
                        const std::function<int(int)>& bereit = {}) {
    JDIMENSION verfuegbar = bereit ? 0 : c_.image_height;
    while (c_.next_scanline < c_.image_height) {
      if (c_.next_scanline >= verfuegbar)
        verfuegbar = static_cast<JDIMENSION>(bereit(static_cast<int>(c_.next_scanline) + 1));
      JSAMPROW zeile = const_cast<JSAMPROW>(pixel + c_.next_scanline * zeilenlaenge);
      jpeg_write_scanlines(&c_, &zeile, 1);
    }
  }

 private:
  jpeg_compress_struct c_{};
  jpeg_error_mgr fehler_{};
  VektorZiel ziel_;
};

void groesse_pruefen(int breite, int hoehe, std::size_t kanaele, std::size_t bytes) {
  if (breite <= 0 || hoehe <= 0 || breite > 65500 || hoehe > 65500)
    throw std::runtime_error(T("jpeg_groesse", fmt::arg("b", breite), fmt::arg("h", hoehe)));
  if (bytes != static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe) * kanaele)
    throw std::runtime_error(T("jpeg_puffer"));
}

}  // namespace

Bytes _jpg_bytes(const Srgb8Bild& srgb8, int qualitaet, const std::optional<Bytes>& icc,
                 const std::optional<Bytes>& exif, const std::function<int(int)>& bereit) {
  groesse_pruefen(srgb8.breite, srgb8.hoehe, 3, srgb8.daten.size());
  Bytes ausgabe;
  // A photo at the highest quality with full colour takes about a byte per pixel.
  Kompressor c(ausgabe, srgb8.daten.size() / 3 + (std::size_t{1} << 16));
  c->image_width = static_cast<JDIMENSION>(srgb8.breite);
  c->image_height = static_cast<JDIMENSION>(srgb8.hoehe);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c.get());
  jpeg_set_quality(c.get(), JPEG_QUALITAET.begrenzt(qualitaet), TRUE);
  for (int k = 0; k < c->num_components; ++k) {
    c->comp_info[k].h_samp_factor = 1;
    c->comp_info[k].v_samp_factor = 1;
  }
  c->optimize_coding = TRUE;
  // The floating-point DCT is the most exact of libjpeg's transforms; at quality 100, where
  // every quantiser is 1, the integer DCT's rounding is the largest error left.
  c->dct_method = JDCT_FLOAT;
  jpeg_start_compress(c.get(), TRUE);
  if (exif) {
    if (exif->size() > 65533) throw std::runtime_error(T("exif_zu_gross"));
    jpeg_write_marker(c.get(), JPEG_APP0 + 1, exif->data(), static_cast<unsigned>(exif->size()));
  }
  if (icc) jpeg_write_icc_profile(c.get(), icc->data(), static_cast<unsigned>(icc->size()));
  c.zeilen_schreiben(srgb8.daten.data(), static_cast<std::size_t>(srgb8.breite) * 3, bereit);
  jpeg_finish_compress(c.get());
  return ausgabe;
}

Bytes _jpg_grau_bytes(const std::uint8_t* pixel, int breite, int hoehe, int qualitaet) {
  groesse_pruefen(breite, hoehe, 1,
                  static_cast<std::size_t>(std::max(breite, 0)) *
                      static_cast<std::size_t>(std::max(hoehe, 0)));
  Bytes ausgabe;
  Kompressor c(ausgabe, static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe) / 2 + (std::size_t{1} << 16));
  c->image_width = static_cast<JDIMENSION>(breite);
  c->image_height = static_cast<JDIMENSION>(hoehe);
  c->input_components = 1;
  c->in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(c.get());
  jpeg_set_quality(c.get(), std::clamp(qualitaet, 1, 100), TRUE);
  c->optimize_coding = TRUE;
  jpeg_start_compress(c.get(), TRUE);
  c.zeilen_schreiben(pixel, static_cast<std::size_t>(breite));
  jpeg_finish_compress(c.get());
  return ausgabe;
}

Srgb8Bild _jpg_lesen(const std::uint8_t* daten, std::size_t n, int mindest_kante) {
  struct Dekompressor {
    jpeg_decompress_struct d{};
    jpeg_error_mgr fehler{};
    Dekompressor() {
      d.err = fehler_melden(fehler);
      jpeg_create_decompress(&d);
    }
    ~Dekompressor() { jpeg_destroy_decompress(&d); }
  } j;
  jpeg_mem_src(&j.d, daten, static_cast<unsigned long>(n));
  jpeg_read_header(&j.d, TRUE);
  j.d.out_color_space = JCS_RGB;
  // libjpeg leaves out the finer frequencies at 1/2, 1/4 and 1/8 of the size, which is far
  // quicker than decoding everything and averaging afterwards.
  const unsigned kante = std::max(j.d.image_width, j.d.image_height);
  unsigned teiler = 1;
  while (teiler < 8 && kante / (teiler * 2) >= static_cast<unsigned>(std::max(mindest_kante, 1))) teiler *= 2;
  j.d.scale_num = 1;
  j.d.scale_denom = teiler;
  jpeg_start_decompress(&j.d);
  if (j.d.output_components != 3) throw std::runtime_error("JPEG: no RGB output");
  Srgb8Bild bild = bild_roh<Srgb8Bild>(static_cast<int>(j.d.output_width), static_cast<int>(j.d.output_height));
  const std::size_t zeilenlaenge = static_cast<std::size_t>(bild.breite) * 3;
  while (j.d.output_scanline < j.d.output_height) {
    JSAMPROW zeile = bild.daten.data() + j.d.output_scanline * zeilenlaenge;
    jpeg_read_scanlines(&j.d, &zeile, 1);
  }
  jpeg_finish_decompress(&j.d);
  return bild;
}

}  // namespace quorvel
