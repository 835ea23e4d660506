#include "develop/dekodieren/nikon_strom.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace quorvel {

const std::uint8_t NIKON_BAEUME[6][32] = {
    // 12-bit lossy
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12},
    // 12-bit lossy after the split
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0x39, 0x5a, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12},
    // 12-bit lossless
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12},
    // 14-bit lossy
    {0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14},
    // 14-bit lossy after the split
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 8, 0x5c, 0x4b, 0x3a, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14},
    // 14-bit lossless
    {0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}};

namespace {

// A code table looked up with the stream's next `bits` bits at once: each entry the length of
// the code those bits begin with and what its symbol says. Built as LibRaw builds its own: codes of one
// length after another, and entries that no code reaches stay empty (length 0).
// The code's length; worked out from its symbol once: 63 less the difference's bits, how far
// they are shifted (the symbol is their sum with this, and this), the bits the code and they
// take together, and the sign's bit and what a difference without it takes off (its length's
// range). Eight bytes, so that an entry's address is one step.
struct Code {
  std::uint8_t laenge = 0, rest = 63, shl = 0, gesamt = 0;
  std::uint16_t oben = 0, abzug = 0;
  unsigned n() const { return 63u - rest; }
};
static_assert(sizeof(Code) == 8);
struct Tafel {
  int bits = 0;
  bool geschoben = false;  // a symbol is shifted (the lossy kind after its split)
  std::vector<Code> eintraege;
};

Tafel tafel(const std::uint8_t* baum) {
  Tafel t;
  for (t.bits = 16; t.bits > 0 && baum[t.bits - 1] == 0; --t.bits) {
  }
  t.eintraege.resize(std::size_t{1} << t.bits);
  const std::uint8_t* symbol = baum + 16;
  std::size_t h = 0;
  for (int laenge = 1; laenge <= t.bits; ++laenge)
    for (int i = 0; i < baum[laenge - 1]; ++i, ++symbol) {
      // Each symbol is a difference's length and, in the lossy kind, how far it is shifted;
      // Nikon's tables shift by no more than the length, and no length exceeds what one read
      // of the bit reader gives.
      if ((*symbol >> 4) > (*symbol & 15)) throw std::logic_error("Nikon code table: shift beyond length");
      Code c;
      c.laenge = static_cast<std::uint8_t>(laenge);
      const int len = *symbol & 15;
      c.shl = static_cast<std::uint8_t>(*symbol >> 4);
      const int n = len - c.shl;
      c.rest = static_cast<std::uint8_t>(63 - n);
      c.gesamt = static_cast<std::uint8_t>(laenge + n);
      t.geschoben = t.geschoben || c.shl > 0;
      if (c.gesamt > 28 || laenge > 16) throw std::logic_error("Nikon code table: a sample longer than two fit in 57 bits");
      c.oben = static_cast<std::uint16_t>(len > 0 ? 1 << (len - 1) : 0);
      c.abzug = static_cast<std::uint16_t>(len > 0 ? (1 << len) - !c.shl : 0);
      for (std::size_t j = 0; j < std::size_t{1} << (t.bits - laenge) && h < t.eintraege.size(); ++j)
        t.eintraege[h++] = c;
    }
  return t;
}

// The stream's bytes from some point on, in a window that moves forward as the rows are read;
// past the stream's end it holds zeros, which LibRaw's bit reader reads there too.
class Fenster {
 public:
  Fenster(const Bytequelle& quelle, std::uint64_t verfuegbar, std::size_t groesse)
      : quelle_(quelle), verfuegbar_(verfuegbar), b_(groesse) {
    fuellen(0);
  }
  // Makes the n bytes from byte von on readable (8 more for the last read), von never
  // before the last call's.
  void bereitstellen(std::uint64_t von, std::size_t n) {
    if (von + n + 8 <= anfang_ + b_.size()) return;
    const std::size_t behalten = static_cast<std::size_t>(anfang_ + b_.size() - von);
    std::memmove(b_.data(), b_.data() + (von - anfang_), behalten);
    anfang_ = von;
    fuellen(behalten);
  }
  // The 64 bits from bit position pos on, the first of them the highest.
  std::uint64_t bits(std::uint64_t pos) const { return lesen64(byte(pos >> 3)) << (pos & 7); }
  // Where the stream's byte i lies in the window.
  const std::uint8_t* byte(std::uint64_t i) const { return b_.data() + (i - anfang_); }
  // The 8 bytes at p, the first of them the highest.
  static std::uint64_t lesen64(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
  }

 private:
  void fuellen(std::size_t ab) {
    std::uint8_t* z = b_.data() + ab;
    std::size_t frei = b_.size() - ab;
    while (frei > 0 && geladen_ < verfuegbar_) {
      const std::size_t n = quelle_(z, static_cast<std::size_t>(std::min<std::uint64_t>(frei, verfuegbar_ - geladen_)));
      if (n == 0) break;
      z += n;
      frei -= n;
      geladen_ += n;
    }
    // A stream that gives fewer bytes than it should have is read as zeros from there, like the
    // bytes past its end.
    std::fill(z, z + frei, std::uint8_t{0});
    geladen_ += frei;
  }

  const Bytequelle& quelle_;
  std::uint64_t verfuegbar_;
  std::vector<std::uint8_t> b_;
  std::uint64_t anfang_ = 0;  // the stream byte at b_[0]
  std::uint64_t geladen_ = 0;  // the stream bytes taken in so far, zeros past the end included
};

// No code and no difference takes more than 16 and 15 bits, so a sample takes at most 32.
constexpr std::uint64_t BITS_JE_SAMPLE_HOECHSTENS = 32;

// Where the reading of a row stands: the next bit, where the last sample's code began, the
// first two columns' values and the last two, and whether a value lay out of range.
struct Zeilenstand {
  std::uint64_t pos, letzter;
  std::uint16_t vp[2], hp[2];
  bool ausserhalb;
};

// A row that ends well before the stream does, quickly: the next bits in a register, 56 or
// more taken in for every two samples (no sample of Nikon's tables takes more than 25 bits, so
// two always fit); the bytes they come from follow from the count alone, so that they can be
// read while the samples before are still being decoded. The values through the curve, or
// (direkt: a curve that changes nothing and a range from 0 to a power of two, where every
// value in range is its own sample) as they are; a table without shifted symbols (geschoben
// false) says each difference as its bits.
template <bool direkt, bool geschoben>
Zeilenstand schnelle_zeile(const Fenster& fenster, const Code* tab, int tbits, const std::uint16_t* kurve,
                           std::uint16_t* zeile, int breite, Zeilenstand z, int min, int max) {
  const int verschub = 64 - tbits;
  const std::uint8_t* p = fenster.byte(z.pos >> 3);
  const std::uint8_t* const anfang = p;
  std::uint64_t vorrat = 0;
  unsigned im_vorrat = 0;  // bits, the first of them the highest
  unsigned zuletzt = 0;    // the bits the last sample took
  bool ausserhalb = false;
  unsigned oder = 0;  // every value of the row, or-ed: one above a power of two shows in it
  auto nachladen = [&]() {
    vorrat |= Fenster::lesen64(p) >> im_vorrat;
    p += (63 - im_vorrat) >> 3;
    im_vorrat |= 56;
  };
  // merken: the row's last samples, whose length the row's end needs.
  auto naechste = [&](auto merken) {
    const Code& c = tab[vorrat >> verschub];
    // The difference's n bits after the code; none when n is 0.
    const auto wert = static_cast<unsigned>(((vorrat << c.laenge) >> 1) >> c.rest);
    vorrat <<= c.gesamt;
    im_vorrat -= c.gesamt;
    if constexpr (decltype(merken)::value) zuletzt = c.gesamt;
    const int diff = geschoben ? static_cast<int>(((wert << 1) + 1) << c.shl >> 1) : static_cast<int>(wert);
    return (diff & c.oben) ? diff : diff - c.abzug;
  };
  auto ablegen = [&](int col, std::uint16_t h) {
    if constexpr (direkt) {
      oder |= h;
      zeile[col] = h;
    } else {
      ausserhalb |= static_cast<std::uint16_t>(h + min) >= max;
      zeile[col] = kurve[std::clamp<int>(static_cast<std::int16_t>(h), 0, 0x3fff)];
    }
  };
  nachladen();
  vorrat <<= z.pos & 7;
  im_vorrat -= static_cast<unsigned>(z.pos & 7);
  const std::true_type letzte;
  const std::false_type weiter;
  std::uint16_t h0 = z.hp[0], h1 = z.hp[1];
  if (breite > 0) ablegen(0, h0 = z.vp[0] = static_cast<std::uint16_t>(z.vp[0] + naechste(letzte)));
  nachladen();  // the first load gave 49 bits at least
  if (breite > 1) ablegen(1, h1 = z.vp[1] = static_cast<std::uint16_t>(z.vp[1] + naechste(letzte)));
  int col = 2;
  for (; col + 3 < breite; col += 2) {
    nachladen();
    h0 = static_cast<std::uint16_t>(h0 + naechste(weiter));
    h1 = static_cast<std::uint16_t>(h1 + naechste(weiter));
    ablegen(col, h0);
    ablegen(col + 1, h1);
  }
  for (; col < breite; ++col) {
    nachladen();
    std::uint16_t& h = (col & 1) ? h1 : h0;
    h = static_cast<std::uint16_t>(h + naechste(letzte));
    ablegen(col, h);
  }
  const std::uint64_t pos = (z.pos & ~std::uint64_t{7}) + static_cast<std::uint64_t>(p - anfang) * 8 - im_vorrat;
  if constexpr (direkt) ausserhalb = oder >= static_cast<unsigned>(max);
  return {pos, pos - zuletzt, {z.vp[0], z.vp[1]}, {h0, h1}, ausserhalb};
}

}  // namespace

std::uint64_t nikon_strom_dekodieren(const NikonStromKopf& kopf, const std::uint16_t* kurve, std::uint16_t* ziel,
                                     int breite, int hoehe, std::uint64_t verfuegbar, const Bytequelle& quelle,
                                     const Stromfehler& fehler) {
  if (breite <= 0 || hoehe <= 0) return 0;
  if (kopf.baum < 0 || kopf.baum > 5 || (kopf.teilung && kopf.baum + 1 > 5))
    throw std::logic_error("Nikon code table out of range");
  Tafel t = tafel(NIKON_BAEUME[kopf.baum]);
  const std::size_t zeilen_bytes = static_cast<std::size_t>(breite) * BITS_JE_SAMPLE_HOECHSTENS / 8 + 16;
  Fenster fenster(quelle, verfuegbar, std::max<std::size_t>(std::size_t{1} << 20, 4 * zeilen_bytes));

  const std::uint64_t ende = verfuegbar * 8;  // the stream's bits up to the end of the file
  std::uint64_t pos = 0;                       // the next bit to read
  // How many bytes LibRaw's bit reader has taken: it takes them one at a time, as many as the
  // next read needs, and never more than there are.
  std::uint64_t genommen = 0;
  bool hinter_ende = false;  // it tried to read past the end
  bool vorbei = false;       // it read past the end, and every further read gives 0
  auto nehmen = [&](std::uint64_t bis_bit) {
    genommen = std::max(genommen, std::min(verfuegbar, (bis_bit + 7) / 8));
    if (bis_bit > ende) hinter_ende = true;
  };

  std::uint16_t vp[2][2] = {{kopf.vorhersage[0][0], kopf.vorhersage[0][1]},
                            {kopf.vorhersage[1][0], kopf.vorhersage[1][1]}};
  std::uint16_t hp[2] = {0, 0};
  int min = 0, max = kopf.hoechstwert;
  // A curve that leaves every value as it is (that of the lossless kind) need not be looked up.
  bool gerade = true;
  for (int i = 0; i < 0x4000 && gerade; ++i) gerade = kurve[i] == i;

  for (int row = 0; row < hoehe; ++row) {
    if (kopf.teilung && row == kopf.teilung) {
      t = tafel(NIKON_BAEUME[kopf.baum + 1]);
      max += (min = 16) << 1;
    }
    fenster.bereitstellen(pos >> 3, zeilen_bytes);
    std::uint16_t* zeile = ziel + static_cast<std::size_t>(row) * static_cast<std::size_t>(breite);
    const Code* tab = t.eintraege.data();
    const int tbits = t.bits;
    // A row that cannot reach the end of the stream is read without looking for it. Should a
    // value in it lie out of range, the row is read once more step by step below, which
    // reports it where LibRaw does.
    if (!vorbei && pos + BITS_JE_SAMPLE_HOECHSTENS * static_cast<std::uint64_t>(breite) <= ende) {
      Zeilenstand z{pos, 0, {vp[row & 1][0], vp[row & 1][1]}, {hp[0], hp[1]}, false};
      const bool direkt = gerade && min == 0 && max <= 0x4000 && (max & (max - 1)) == 0;
      if (t.geschoben) z = schnelle_zeile<false, true>(fenster, tab, tbits, kurve, zeile, breite, z, min, max);
      else if (direkt) z = schnelle_zeile<true, false>(fenster, tab, tbits, kurve, zeile, breite, z, min, max);
      else z = schnelle_zeile<false, false>(fenster, tab, tbits, kurve, zeile, breite, z, min, max);
      if (!z.ausserhalb) {
        pos = z.pos;
        vp[row & 1][0] = z.vp[0];
        vp[row & 1][1] = z.vp[1];
        hp[0] = z.hp[0];
        hp[1] = z.hp[1];
        // The reader holds what the row's last code lookup took.
        nehmen(std::max(z.letzter + static_cast<unsigned>(tbits), pos));
        continue;
      }
    }
    // Near the end, LibRaw's reader step by step: its code table is looked up with the full
    // width even where fewer bits are left, and a read that goes past the end is reported
    // once.
    for (int col = 0; col < breite; ++col) {
      Code c;  // after a read past the end: no code, a difference of 0
      unsigned wert = 0;
      if (!vorbei) {
        nehmen(pos + static_cast<unsigned>(tbits));
        c = tab[fenster.bits(pos) >> (64 - tbits)];
        pos += c.laenge;
        if (pos > ende) {
          fehler(verfuegbar, true);
          vorbei = true;
        }
      }
      const unsigned n = c.n();
      if (n > 0 && !vorbei) {
        nehmen(pos + n);
        wert = static_cast<unsigned>(fenster.bits(pos) >> (64 - n));
        pos += n;
        if (pos > ende) {
          fehler(verfuegbar, true);
          vorbei = true;
        }
      }
      int diff = static_cast<int>(((wert << 1) + 1) << c.shl >> 1);
      if (!(diff & c.oben)) diff -= c.abzug;
      std::uint16_t h;
      if (col < 2) {
        h = hp[col] = vp[row & 1][col] = static_cast<std::uint16_t>(vp[row & 1][col] + diff);
      } else {
        h = hp[col & 1] = static_cast<std::uint16_t>(hp[col & 1] + diff);
      }
      if (static_cast<std::uint16_t>(h + min) >= max) [[unlikely]] fehler(genommen, hinter_ende);
      zeile[col] = kurve[std::clamp<int>(static_cast<std::int16_t>(h), 0, 0x3fff)];
    }
  }
  return genommen;
}

}  // namespace quorvel
