#pragma once
// Nikon's compressed raw data ("Lossless compressed" and the lossy "Compressed", 12 and 14
// bits): one Huffman-coded difference per sample, decoded several bits a step, to the same
// samples, the same failures and the same read position as LibRaw's nikon_load_raw.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorvel {

// What the stream's header in the maker note (entry 0x96) says, as LibRaw reads it.
struct NikonStromKopf {
  int baum = 0;          // which of Nikon's six code tables (0…5)
  int teilung = 0;       // the row from which the lossy kind switches to the next table; 0 none
  int hoechstwert = 0;   // predictions from here on are out of range
  std::uint16_t vorhersage[2][2] = {};  // the first two columns' start values, by row parity
};

// Reads the stream on from where the last call stopped: up to n bytes into ziel, how many
// were read (0 at the end).
using Bytequelle = std::function<std::size_t(std::uint8_t* ziel, std::size_t n)>;

// Told of every value out of range and of a read beyond the stream's end: gelesen is how many
// bytes of the stream LibRaw's bit reader would have taken by then, hinter_ende whether it had
// tried to read beyond the end. It may throw (and so end the decode); when it returns after a
// read beyond the end, every further read gives 0, as LibRaw's do.
using Stromfehler = std::function<void(std::uint64_t gelesen, bool hinter_ende)>;

// Decodes hoehe rows of breite samples into ziel (row after row, breite apart), each taken
// through kurve (0x4000 entries at least). verfuegbar is the number of bytes from the stream's
// start to the end of the file, past which LibRaw reads zeros and fails. Returns how many bytes
// LibRaw's bit reader would have taken in all.
std::uint64_t nikon_strom_dekodieren(const NikonStromKopf& kopf, const std::uint16_t* kurve, std::uint16_t* ziel,
                                     int breite, int hoehe, std::uint64_t verfuegbar, const Bytequelle& quelle,
                                     const Stromfehler& fehler);

// Nikon's code tables in LibRaw's form: 16 counts of codes per length, then the symbols (the
// low four bits a difference's length, the high four how far it is shifted in the lossy kind).
extern const std::uint8_t NIKON_BAEUME[6][32];

}  // namespace quorvel
