// The conversion's stages one by one on a synthetic 6048 × 4032 frame (24 MP) and its
// 3240 × 2160 "tv" output.

#include "develop/ausgabe/groesse.h"
#include "develop/ausgabe/icc.h"
#include "develop/ausgabe/jpeg.h"
#include "develop/ausgabe/schaerfen.h"
#include "develop/dekodieren/ahd.h"
#include "develop/dekodieren/raw_laden.h"
#include "develop/farbe/farbe.h"
#include "develop/farbe/perzentil.h"
#include "develop/farbe/tonemap.h"
#include "develop/objektiv/objektiv.h"
#include "develop/speicher.h"
#include "ultrahdr/gainmap.h"

#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <random>

namespace quorvel {
namespace {

constexpr int B = 6048, H = 4032, ZB = 3240, ZH = 2160;

// A scene with some structure: a lit gradient, texture noise and a bright clipped sun.
std::vector<std::uint16_t> rohbild(int b, int h) {
  std::vector<std::uint16_t> s(static_cast<std::size_t>(b) * static_cast<std::size_t>(h) * 3);
  std::mt19937 zufall(1);
  std::uniform_int_distribution<int> rauschen(-400, 400);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < b; ++x) {
      const double sonne = std::hypot(x - b * 0.75, y - h * 0.2) < h * 0.05 ? 1.0 : 0.0;
      const double basis = 0.02 + 0.3 * x / b * (1.0 - static_cast<double>(y) / h);
      for (int c = 0; c < 3; ++c) {
        const double v = sonne > 0 ? 65535.0 : basis * 65535.0 * (0.8 + 0.2 * c) + rauschen(zufall);
        s[(static_cast<std::size_t>(y) * static_cast<std::size_t>(b) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
      }
    }
  return s;
}

const std::vector<std::uint16_t>& roh() {
  static const auto r = rohbild(B, H);
  return r;
}
const LinearBild& voll() {
  static const LinearBild l = aus_16bit(roh().data(), B, H);
  return l;
}
const LinearBild& klein_sdr() {
  static const LinearBild l = linear_skalieren_von(tonemap_brillant(voll(), 1.0), ZB, ZH);
  return l;
}
const Srgb8Bild& klein8() {
  static const Srgb8Bild s = srgb8_kodieren(klein_sdr());
  return s;
}

// The frame as a sensor's mosaic (RGGB) in LibRaw's four-sample layout, before demosaicing.
using Pixel4 = std::array<std::uint16_t, 4>;
constexpr unsigned RGGB = 0x94949494;
const std::vector<Pixel4>& mosaik() {
  static const auto m = [] {
    std::vector<Pixel4> bild(static_cast<std::size_t>(B) * H);
    for (std::size_t i = 0; i < bild.size(); ++i) {
      const std::size_t y = i / B, x = i % B;
      const std::size_t c = (y & 1) + (x & 1);  // 0 red, 1 green, 2 blue
      bild[i][c] = roh()[i * 3 + c];
    }
    return bild;
  }();
  return m;
}
// LibRaw with its AHD and the tables it compares colours in within reach.
class AhdLibRaw : public LibRaw {
 public:
  AhdLibRaw() {
    constexpr float rgb_cam[3][3] = {{1.92f, -0.84f, -0.08f}, {-0.21f, 1.63f, -0.42f}, {0.05f, -0.51f, 1.46f}};
    imgdata.idata.colors = 3;
    imgdata.idata.filters = RGGB;
    imgdata.sizes.width = imgdata.sizes.iwidth = B;
    imgdata.sizes.height = imgdata.sizes.iheight = H;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) imgdata.color.rgb_cam[i][j] = rgb_cam[i][j];
    cielab(nullptr, nullptr);
  }
  void ahd_von_libraw(std::vector<Pixel4>& bild) {
    imgdata.image = reinterpret_cast<ushort(*)[4]>(bild.data());
    ahd_interpolate();
    imgdata.image = nullptr;
  }
  void ahd_eigenes(std::vector<Pixel4>& bild) {
    ahd_interpolieren(reinterpret_cast<ushort(*)[4]>(bild.data()), B, H, RGGB, tls->ahd_data.cbrt, tls->ahd_data.xyz_cam);
  }
};
// Each round demosaics a fresh copy of the mosaic (the copy untimed) with one of the two.
void ahd_messen(benchmark::State& st, void (AhdLibRaw::*demosaiken)(std::vector<Pixel4>&)) {
  auto libraw = std::make_unique<AhdLibRaw>();
  std::vector<Pixel4> bild;
  for (auto _ : st) {
    st.PauseTiming();
    bild = mosaik();
    st.ResumeTiming();
    (libraw.get()->*demosaiken)(bild);
  }
}
void AhdInterpolieren(benchmark::State& st) { ahd_messen(st, &AhdLibRaw::ahd_eigenes); }
// For comparison: LibRaw's own AHD of the same mosaic, which gives the same samples.
void AhdVonLibRaw(benchmark::State& st) { ahd_messen(st, &AhdLibRaw::ahd_von_libraw); }

void Umwandlung16BitZuFloat(benchmark::State& st) {
  roh();
  for (auto _ : st) benchmark::DoNotOptimize(aus_16bit(roh().data(), B, H));
}
void PerzentilMedian(benchmark::State& st) {
  const Kanalbild y = luminanz(voll());
  for (auto _ : st) benchmark::DoNotOptimize(Perzentil(y.daten, 50.0));
}
// The tone mapping's anchors: the median of the lit pixels and the white point, over the
// full-size picture.
void TonemapAnker(benchmark::State& st) {
  const LinearBild& l = voll();
  for (auto _ : st) benchmark::DoNotOptimize(tonabbildung(l, 1.0));
}
void TonemapBrillant(benchmark::State& st) {
  voll();
  for (auto _ : st) {
    st.PauseTiming();
    LinearBild l = voll();
    st.ResumeTiming();
    benchmark::DoNotOptimize(tonemap_brillant(std::move(l), 1.0));
  }
}
// Tone mapping and scaling as the conversion runs them: the percentiles over the full-size
// picture, then each row mapped as the scaling takes it.
void TonemapUndSkalieren(benchmark::State& st) {
  voll();
  for (auto _ : st) {
    st.PauseTiming();
    LinearBild l = voll();
    st.ResumeTiming();
    const Tonabbildung ton = tonabbildung(l, 1.0);
    benchmark::DoNotOptimize(
        linear_skalieren(std::move(l), ZB, ZH, [&ton](float* p, std::ptrdiff_t n) { ton.abbilden(p, n); }));
  }
}
void LinearSkalieren(benchmark::State& st) {
  voll();
  for (auto _ : st) benchmark::DoNotOptimize(linear_skalieren_von(voll(), ZB, ZH));
}
void Kodieren8Bit(benchmark::State& st) {
  srgb8_kodieren(klein_sdr());  // builds the table once, as the first file of a batch does
  for (auto _ : st) benchmark::DoNotOptimize(srgb8_kodieren(klein_sdr()));
}
// The sharpening's working images kept from call to call, as the engine keeps them.
Schaerfvorrat& schaerfvorrat() {
  static Schaerfvorrat v;
  return v;
}
void AusgabeSchaerfen(benchmark::State& st) {
  klein8();
  for (auto _ : st) benchmark::DoNotOptimize(ausgabe_schaerfen(klein8(), 0.3, SCHAERF_SIGMA, &schaerfvorrat()));
}
// The same on one thread: the arithmetic alone, without OpenCV's thread pool (TBB in Debian's
// OpenCV, OpenMP in the Windows build).
void AusgabeSchaerfenEinFaden(benchmark::State& st) {
  klein8();
  const int faeden = cv::getNumThreads();
  cv::setNumThreads(1);
  for (auto _ : st) benchmark::DoNotOptimize(ausgabe_schaerfen(klein8(), 0.3, SCHAERF_SIGMA, &schaerfvorrat()));
  cv::setNumThreads(faeden);
}
void AusgabeSchaerfenVoll(benchmark::State& st) {
  static const Srgb8Bild gross = srgb8_kodieren(voll());
  for (auto _ : st) benchmark::DoNotOptimize(ausgabe_schaerfen(gross, 0.3, SCHAERF_SIGMA, &schaerfvorrat()));
}
// For comparison: the same unsharp mask through an 8-bit L*a*b* round trip on the whole image,
// which moves colours by up to 20 levels (the form the float strips replaced). Its working
// images are kept from call to call, as the program's stages keep theirs.
void AusgabeSchaerfen8BitLab(benchmark::State& st) {
  const Srgb8Bild& s = klein8();
  const cv::Mat rgb(s.hoehe, s.breite, CV_8UC3, const_cast<std::uint8_t*>(s.daten.data()));
  cv::Mat lab, blur, out;
  cv::Mat e[3];
  for (auto _ : st) {
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    cv::split(lab, e);
    cv::GaussianBlur(e[0], blur, cv::Size(0, 0), 0.8, 0.8);
    cv::addWeighted(e[0], 1.3, blur, -0.3, 0.0, e[0]);
    cv::merge(e, 3, lab);
    cv::cvtColor(lab, out, cv::COLOR_Lab2RGB);
    benchmark::DoNotOptimize(out.data);
  }
}

// The lens corrections of the Z6 III's kit lens at 24 mm f/4 (distortion, vignetting, lateral
// colour) on the full-size picture; the copy it works on is made outside the timing.
void ObjektivKorrektur(benchmark::State& st) {
  const Objektivdaten& daten = objektivdaten(QUORVEL_OBJEKTIVDATEN);
  const ObjektivAngaben angaben{"NIKON CORPORATION", "NIKON Z6_3", "NIKKOR Z 24-120mm f/4 S", 24.0, 4.0, 0.0};
  for (auto _ : st) {
    st.PauseTiming();
    LinearBild kopie = voll();
    st.ResumeTiming();
    Korrekturen k;
    benchmark::DoNotOptimize(objektiv_korrigieren(std::move(kopie), angaben, daten, nullptr, &k));
    if (!k.verzeichnung || !k.vignettierung || !k.farbsaeume) st.SkipWithError("lens not corrected");
  }
}

void JpgBytes(benchmark::State& st) {
  klein8();
  const auto icc = _srgb_icc();
  for (auto _ : st) benchmark::DoNotOptimize(_jpg_bytes(klein8(), 100, icc, std::nullopt));
}
void GainmapBerechnen(benchmark::State& st) {
  const LinearBild hdr = linear_skalieren_von(voll(), ZB, ZH);
  klein8();  // made before the timing, as the other stages' inputs are
  for (auto _ : st) benchmark::DoNotOptimize(gainmap_berechnen(hdr, klein8()));
}

BENCHMARK(AhdInterpolieren)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AhdVonLibRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Umwandlung16BitZuFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PerzentilMedian)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TonemapAnker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TonemapBrillant)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TonemapUndSkalieren)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LinearSkalieren)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Kodieren8Bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AusgabeSchaerfen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AusgabeSchaerfenEinFaden)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AusgabeSchaerfenVoll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AusgabeSchaerfen8BitLab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ObjektivKorrektur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JpgBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GainmapBerechnen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  // The C library's heap set up and the stages' images from a store in place, as the engine
  // has them. Both live on until the images kept in the benchmarks' statics are gone.
  quorvel::c_heap_einstellen();
  static auto* bilder = new quorvel::Bildspeicher;
  static const quorvel::Bildspeicher::Einsatz einsatz(*bilder);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
