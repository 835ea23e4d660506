#pragma once
// The rows of the AHD demosaicing one thread works through (see ahd.h), included by two
// translation units: the one for every x86-64 processor and one built for AVX2, whose wider
// registers take twice the pixels a step and have the unsigned minimum, maximum and the 32-bit
// product that SSE2 lacks. The arithmetic is integer but for the Lab conversion, whose products
// and sums are the same in both (no fused multiply-add), so both give the same samples; the
// program takes the second where the processor has AVX2.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quorvel {

// The picture and tables one demosaicing works with.
struct AhdAuftrag {
  std::uint16_t (*bild)[4] = nullptr;
  int breite = 0;
  unsigned filters = 0;
  const float* cbrt = nullptr;
  const float (*xyz_cam)[4] = nullptr;
};

// anteil_rechnen() of the AVX2 build.
void _ahd_anteil_avx2(const AhdAuftrag& auftrag, char* speicher, int a, int e);

namespace ahd_zeilen {
namespace {

using u16 = std::uint16_t;
using i16 = std::int16_t;
using std::size_t;

// The colour LibRaw's pattern gives a pixel: 0 red, 1 green, 2 blue.
inline int farbe(unsigned filters, int zeile, int spalte) {
  return static_cast<int>(filters >> ((((zeile << 1) & 14) + (spalte & 1)) << 1) & 3);
}

// Minimum and maximum of our own: this code is built twice, once for AVX2, and a template of
// the standard library's instantiated here could stand in for the other build's at link time.
template <class T>
inline T kleiner(T a, T b) { return b < a ? b : a; }
template <class T>
inline T groesser(T a, T b) { return a < b ? b : a; }

// LibRaw squares the differences of Lab values in int, which wraps where it overflows; the
// sums it keeps as unsigned are the true ones (below 2^32), which these give without overflow.
inline unsigned quadrat(int v) { return static_cast<unsigned>(v) * static_cast<unsigned>(v); }
inline unsigned betrag(int v) { return static_cast<unsigned>(v < 0 ? -v : v); }

inline u16 clip(int v) {
  const int u = v < 0 ? 0 : v;
  return static_cast<u16>(u > 65535 ? 65535 : u);
}

// The rows one thread works in. Each step keeps the few rows the next one reads, in rings:
// the mosaic (each pixel's own sample), per direction (0 horizontal, 1 vertical) the three
// colours and their Lab values, the homogeneity counts, and their sums over three rows.
// Every loop over a row reads other rows than it writes, which the compiler cannot tell from
// the rings' arithmetic: `ivdep` tells it, so that it works on many pixels at a time.
class Zeilen {
 public:
  Zeilen(const AhdAuftrag& auftrag, char* speicher)
      : bild_(auftrag.bild),
        b_(static_cast<size_t>(auftrag.breite)),
        breite_(auftrag.breite),
        filters_(auftrag.filters),
        cbrt_(auftrag.cbrt) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) xyz_[i][j] = auftrag.xyz_cam[i][j];
    ablegen(a_, b_, speicher);
  }

  static size_t bytes(int breite) {
    Ablage nur_gezaehlt;
    return ablegen(nur_gezaehlt, static_cast<size_t>(breite), nullptr);
  }

  // Output rows [a, e): every step for the rows they need, row by row.
  void anteil(int a, int e) {
    for (int y = a - 5; y < e + 5; ++y) {
      mosaik(y);
      if (y - 2 >= a - 3) gruen(y - 2);
      if (y - 3 >= a - 2) rgb_lab(y - 3);
      if (y - 4 >= a - 1) homogenitaet(y - 4);
      if (y - 5 >= a) mischen(y - 5);
    }
  }

 private:
  static constexpr int M_RING = 8, R_RING = 4, L_RING = 4, H_RING = 4;

  // The working rows, one block after another, each on cache lines of its own.
  struct Ablage {
    u16* mosaik = nullptr;
    u16* rgb = nullptr;
    i16* lab = nullptr;
    std::uint8_t* homo = nullptr;
    unsigned* abstand = nullptr;  // [lightness, colour][row & 1][direction]: to the row below
    unsigned* rechts = nullptr;   // [lightness, colour][direction]: to the next pixel
    std::uint8_t* summe = nullptr;
    u16* aus = nullptr;
    int* ganz = nullptr;
    float* tafel = nullptr;
  };
  // Lays the rows of width b out from speicher on and returns the bytes they take; without
  // speicher it only counts them.
  static size_t ablegen(Ablage& a, size_t b, char* speicher) {
    size_t belegt = 0;
    auto nimm = [&](auto*& p, size_t zeilen) {
      using T = std::remove_reference_t<decltype(*p)>;
      if (speicher) p = reinterpret_cast<T*>(speicher + belegt);
      belegt += (zeilen * b * sizeof(T) + 63) / 64 * 64;
    };
    nimm(a.mosaik, M_RING);
    nimm(a.rgb, size_t{R_RING} * 2 * 3);
    nimm(a.lab, size_t{L_RING} * 2 * 3);
    nimm(a.homo, size_t{H_RING} * 2);
    nimm(a.abstand, 8);
    nimm(a.rechts, 4);
    nimm(a.summe, 2);
    nimm(a.aus, 2);
    nimm(a.ganz, 3);
    nimm(a.tafel, 3);
    return belegt;
  }

  u16* m(int z) { return a_.mosaik + static_cast<size_t>(z & (M_RING - 1)) * b_; }
  u16* rgb(int z, int d, int c) {
    return a_.rgb + ((static_cast<size_t>(z & (R_RING - 1)) * 2 + static_cast<size_t>(d)) * 3 + static_cast<size_t>(c)) * b_;
  }
  i16* lab(int z, int d, int c) {
    return a_.lab + ((static_cast<size_t>(z & (L_RING - 1)) * 2 + static_cast<size_t>(d)) * 3 + static_cast<size_t>(c)) * b_;
  }
  std::uint8_t* homo(int z, int d) {
    return a_.homo + (static_cast<size_t>(z & (H_RING - 1)) * 2 + static_cast<size_t>(d)) * b_;
  }
  // Where in row z green lies (0: even columns), and the colour of the row's other pixels.
  int gruen_bei(int z) const { return farbe(filters_, z, 0) == 1 ? 0 : 1; }
  int andere(int z) const { return farbe(filters_, z, 1 - gruen_bei(z)); }
  u16* zeile(int z) { return bild_[0] + static_cast<size_t>(z) * b_ * 4; }

  void mosaik(int z) {
    const u16* q = zeile(z);
    u16* o = m(z);
    const size_t g = static_cast<size_t>(gruen_bei(z)), k = static_cast<size_t>(andere(z));
    // Even and odd columns apart, so that each loop reads the same place of every pixel.
    const size_t gerade = g == 0 ? 1 : k, ungerade = g == 1 ? 1 : k;
    for (size_t x = 0; x < b_; x += 2) o[x] = q[4 * x + gerade];
    for (size_t x = 1; x < b_; x += 2) o[x] = q[4 * x + ungerade];
  }

  // Green in both directions where it lacks: the neighbours' mean with the curvature of the
  // pixel's own colour, kept between the two neighbours.
  void gruen(int z) {
    const u16 *m0 = m(z), *o1 = m(z - 1), *o2 = m(z - 2), *u1 = m(z + 1), *u2 = m(z + 2);
    u16 *gh = rgb(z, 0, 1), *gv = rgb(z, 1, 1);
    const int g = gruen_bei(z);
#pragma GCC ivdep
    for (int x = 2; x < breite_ - 2; ++x) {
      const int l = m0[x - 1], r = m0[x + 1];
      int h = ((l + m0[x] + r) * 2 - m0[x - 2] - m0[x + 2]) >> 2;
      h = groesser(kleiner(l, r), kleiner(h, groesser(l, r)));
      const int o = o1[x], u = u1[x];
      int v = ((o + m0[x] + u) * 2 - o2[x] - u2[x]) >> 2;
      v = groesser(kleiner(o, u), kleiner(v, groesser(o, u)));
      const bool ist_gruen = ((x ^ g) & 1) == 0;
      gh[x] = ist_gruen ? m0[x] : static_cast<u16>(h);
      gv[x] = ist_gruen ? m0[x] : static_cast<u16>(v);
    }
  }

  // Red and blue in both directions from the colour differences to green, and each
  // direction's colours in Lab.
  void rgb_lab(int z) {
    const u16 *m0 = m(z), *mo = m(z - 1), *mu = m(z + 1);
    const int g = gruen_bei(z), k = andere(z);
    for (int d = 0; d < 2; ++d) {
      const u16 *g0 = rgb(z, d, 1), *go = rgb(z - 1, d, 1), *gu = rgb(z + 1, d, 1);
      u16 *eigen = rgb(z, d, k), *gegen = rgb(z, d, 2 - k);
#pragma GCC ivdep
      for (int x = 3; x < breite_ - 3; ++x) {
        const int h = m0[x] + ((m0[x - 1] + m0[x + 1] - g0[x - 1] - g0[x + 1]) >> 1);
        const int v = m0[x] + ((mo[x] + mu[x] - go[x] - gu[x]) >> 1);
        const int q = g0[x] + ((mo[x - 1] + mo[x + 1] + mu[x - 1] + mu[x + 1] - go[x - 1] - go[x + 1] - gu[x - 1] -
                                gu[x + 1] + 1) >>
                               2);
        const bool ist_gruen = ((x ^ g) & 1) == 0;
        // Selected by a mask: written as a choice, the compiler moves each value's loads
        // into its branch and leaves the loop unvectorised.
        const int w = -static_cast<int>(ist_gruen);
        eigen[x] = static_cast<u16>((clip(h) & w) | (m0[x] & ~w));
        gegen[x] = static_cast<u16>((clip(v) & w) | (clip(q) & ~w));
      }
      // Lab as LibRaw's cielab(): XYZ summed in float in its order, cut to an int, clipped,
      // through its cube-root table, and scaled to shorts.
      const u16 *r = rgb(z, d, 0), *gr = rgb(z, d, 1), *b = rgb(z, d, 2);
      int *xi = a_.ganz, *yi = a_.ganz + b_, *zi = a_.ganz + 2 * b_;
#pragma GCC ivdep
      for (int x = 3; x < breite_ - 3; ++x) {
        const float fr = r[x], fg = gr[x], fb = b[x];
        float s[3];
        for (int i = 0; i < 3; ++i) {
          s[i] = 0.5f;
          s[i] += xyz_[i][0] * fr;
          s[i] += xyz_[i][1] * fg;
          s[i] += xyz_[i][2] * fb;
        }
        xi[x] = clip(static_cast<int>(s[0]));
        yi[x] = clip(static_cast<int>(s[1]));
        zi[x] = clip(static_cast<int>(s[2]));
      }
      float *fx = a_.tafel, *fy = a_.tafel + b_, *fz = a_.tafel + 2 * b_;
#pragma GCC ivdep
      for (int x = 3; x < breite_ - 3; ++x) {
        fx[x] = cbrt_[xi[x]];
        fy[x] = cbrt_[yi[x]];
        fz[x] = cbrt_[zi[x]];
      }
      i16 *l = lab(z, d, 0), *a = lab(z, d, 1), *bb = lab(z, d, 2);
#pragma GCC ivdep
      for (int x = 3; x < breite_ - 3; ++x) {
        l[x] = static_cast<i16>(static_cast<int>(64.0f * (116.0f * fy[x] - 16.0f)));
        a[x] = static_cast<i16>(static_cast<int>(32000.0f * (fx[x] - fy[x])));
        bb[x] = static_cast<i16>(static_cast<int>(12800.0f * (fy[x] - fz[x])));
      }
    }
  }

  // Differences in lightness and colour between neighbours: between row z and the one below
  // in the directions' Lab values, and between each pixel of row z and the next.
  void abstaende_unten(int z) {
    unsigned *ul = a_.abstand + (static_cast<size_t>(z & 1) * 2) * b_, *uab = ul + 4 * b_;
    for (int d = 0; d < 2; ++d) {
      const i16 *l = lab(z, d, 0), *a = lab(z, d, 1), *bb = lab(z, d, 2);
      const i16 *lu = lab(z + 1, d, 0), *au = lab(z + 1, d, 1), *bu = lab(z + 1, d, 2);
      unsigned *ol = ul + static_cast<size_t>(d) * b_, *oab = uab + static_cast<size_t>(d) * b_;
#pragma GCC ivdep
      for (int x = 4; x < breite_ - 4; ++x) {
        ol[x] = betrag(l[x] - lu[x]);
        oab[x] = quadrat(a[x] - au[x]) + quadrat(bb[x] - bu[x]);
      }
    }
  }
  void abstaende_rechts(int z) {
    for (int d = 0; d < 2; ++d) {
      const i16 *l = lab(z, d, 0), *a = lab(z, d, 1), *bb = lab(z, d, 2);
      unsigned *ol = a_.rechts + static_cast<size_t>(d) * b_, *oab = a_.rechts + (2 + static_cast<size_t>(d)) * b_;
#pragma GCC ivdep
      for (int x = 3; x < breite_ - 4; ++x) {
        ol[x] = betrag(l[x] - l[x + 1]);
        oab[x] = quadrat(a[x] - a[x + 1]) + quadrat(bb[x] - bb[x + 1]);
      }
    }
  }

  // For each direction, how many of a pixel's four neighbours are as close in lightness and in
  // colour as the closer direction's own neighbours along it. Each difference is shared by the
  // two pixels it lies between, so it is worked out once: the one to the row below is kept for
  // the next row.
  void homogenitaet(int z) {
    if (oben_fertig_ != z - 1) abstaende_unten(z - 1);
    abstaende_unten(z);
    oben_fertig_ = z;
    abstaende_rechts(z);
    auto unten = [this](int zz, int art, int d) -> const unsigned* {  // art 0: lightness, 1: colour
      return a_.abstand + (static_cast<size_t>(zz & 1) * 2 + static_cast<size_t>(art) * 4 + static_cast<size_t>(d)) * b_;
    };
    auto rechts = [this](int art, int d) -> const unsigned* {
      return a_.rechts + (static_cast<size_t>(art) * 2 + static_cast<size_t>(d)) * b_;
    };
    const unsigned *ol0 = unten(z - 1, 0, 0), *ul0 = unten(z, 0, 0), *ol1 = unten(z - 1, 0, 1), *ul1 = unten(z, 0, 1);
    const unsigned *oab0 = unten(z - 1, 1, 0), *uab0 = unten(z, 1, 0), *oab1 = unten(z - 1, 1, 1),
                   *uab1 = unten(z, 1, 1);
    const unsigned *rl0 = rechts(0, 0), *rl1 = rechts(0, 1), *rab0 = rechts(1, 0), *rab1 = rechts(1, 1);
    std::uint8_t *h0 = homo(z, 0), *h1 = homo(z, 1);
#pragma GCC ivdep
    for (int x = 4; x < breite_ - 4; ++x) {
      // The neighbours left, right, above and below.
      const unsigned ld0[4] = {rl0[x - 1], rl0[x], ol0[x], ul0[x]}, ld1[4] = {rl1[x - 1], rl1[x], ol1[x], ul1[x]};
      const unsigned ab0[4] = {rab0[x - 1], rab0[x], oab0[x], uab0[x]},
                     ab1[4] = {rab1[x - 1], rab1[x], oab1[x], uab1[x]};
      const unsigned leps = kleiner(groesser(ld0[0], ld0[1]), groesser(ld1[2], ld1[3]));
      const unsigned abeps = kleiner(groesser(ab0[0], ab0[1]), groesser(ab1[2], ab1[3]));
      int n0 = 0, n1 = 0;
      for (int i = 0; i < 4; ++i) {
        n0 += static_cast<int>(ld0[i] <= leps && ab0[i] <= abeps);
        n1 += static_cast<int>(ld1[i] <= leps && ab1[i] <= abeps);
      }
      h0[x] = static_cast<std::uint8_t>(n0);
      h1[x] = static_cast<std::uint8_t>(n1);
    }
  }

  // Each pixel takes the direction more homogeneous around it (over 3 × 3), or the mean of both.
  // Only the two samples it lacks are written: its own, which LibRaw writes back unchanged, is
  // what the neighbouring threads' rows read.
  void mischen(int z) {
    std::uint8_t *s0 = a_.summe, *s1 = a_.summe + b_;
    const std::uint8_t *o0 = homo(z - 1, 0), *m0 = homo(z, 0), *u0 = homo(z + 1, 0);
    const std::uint8_t *o1 = homo(z - 1, 1), *m1 = homo(z, 1), *u1 = homo(z + 1, 1);
#pragma GCC ivdep
    for (int x = 4; x < breite_ - 4; ++x) {
      s0[x] = static_cast<std::uint8_t>(o0[x] + m0[x] + u0[x]);
      s1[x] = static_cast<std::uint8_t>(o1[x] + m1[x] + u1[x]);
    }
    const int g = gruen_bei(z), k = andere(z);
    // The two samples a pixel lacks: green and the row's other colour where it is red or blue,
    // the row's colour and the other one where it is green.
    u16 *aus0 = a_.aus, *aus1 = a_.aus + b_;
    const int kanal[2][2] = {{1, 2 - k}, {k, 2 - k}};  // [red or blue / green][which]
    const u16 *gr00 = rgb(z, 0, kanal[1][0]), *gr10 = rgb(z, 1, kanal[1][0]);  // [direction][which]
    const u16 *an00 = rgb(z, 0, kanal[0][0]), *an10 = rgb(z, 1, kanal[0][0]);
    const u16 *ge0 = rgb(z, 0, 2 - k), *ge1 = rgb(z, 1, 2 - k);  // the second is the same for both
#pragma GCC ivdep
    for (int x = 5; x < breite_ - 5; ++x) {
      const int hm0 = s0[x - 1] + s0[x] + s0[x + 1], hm1 = s1[x - 1] + s1[x] + s1[x + 1];
      const int w = -static_cast<int>(((x ^ g) & 1) == 0);  // all ones where green
      const int e0 = (gr00[x] & w) | (an00[x] & ~w), e1 = (gr10[x] & w) | (an10[x] & ~w);
      const int z0 = ge0[x], z1 = ge1[x];
      // The more homogeneous direction, or the mean of both where they are equally so; by
      // masks, for the reason given in rgb_lab().
      const int n0 = -static_cast<int>(hm0 > hm1), n1 = -static_cast<int>(hm1 > hm0), gleich = ~(n0 | n1);
      aus0[x] = static_cast<u16>((e0 & n0) | (e1 & n1) | (((e0 + e1) >> 1) & gleich));
      aus1[x] = static_cast<u16>((z0 & n0) | (z1 & n1) | (((z0 + z1) >> 1) & gleich));
    }
    // Even and odd columns apart, so that each loop writes the same two places of every pixel.
    u16* q = zeile(z);
    for (int anfang = 5; anfang < 7; ++anfang) {
      const bool ist_gruen = ((anfang ^ g) & 1) == 0;
      const size_t erste = static_cast<size_t>(kanal[ist_gruen][0]), zweite = static_cast<size_t>(kanal[ist_gruen][1]);
#pragma GCC ivdep
      for (int x = anfang; x < breite_ - 5; x += 2) {
        u16* p = q + 4 * static_cast<size_t>(x);
        p[erste] = aus0[x];
        p[zweite] = aus1[x];
      }
    }
  }

  u16 (*bild_)[4];
  size_t b_;
  int breite_;
  unsigned filters_;
  const float* cbrt_;
  float xyz_[3][3];
  Ablage a_;
  int oben_fertig_ = -10;  // the row whose differences to the row below are kept
};

// Output rows [a, e) of the job's picture, in working memory of zeilen_bytes(breite) at
// speicher (aligned to 64 bytes).
inline void anteil_rechnen(const AhdAuftrag& auftrag, char* speicher, int a, int e) {
  Zeilen z(auftrag, speicher);
  z.anteil(a, e);
}

inline size_t zeilen_bytes(int breite) { return Zeilen::bytes(breite); }

}  // namespace
}  // namespace ahd_zeilen
}  // namespace quorvel
