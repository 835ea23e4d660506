#include "motor/motor.h"

#include "develop/ausgabe/groesse.h"
#include "develop/ausgabe/icc.h"
#include "develop/ausgabe/jpeg.h"
#include "develop/ausgabe/schaerfen.h"
#include "develop/dekodieren/raw_laden.h"
#include "develop/farbe/farbe.h"
#include "develop/farbe/tonemap.h"
#include "develop/objektiv/objektiv.h"
#include "develop/speicher.h"
#include "texte/texte.h"
#include "texte/utf8.h"
#include "ultrahdr/datei.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace quorvel {

namespace {

// Passes a text to the window's log; a failing callback must not fail the file.
void weitergeben(const Optionen& optionen, const std::string& text) {
  if (!optionen.progress) return;
  try {
    optionen.progress(text);
  } catch (...) {
  }
}

// Where the calling thread's lines go while its file's turn has not come (a Flug's lane): kept
// there instead of given out.
thread_local std::function<void(Flug::Zeile)>* aufnahme = nullptr;

// A line for the console and, when given, the window's log: out now, or kept for its turn.
void ausgeben(const Optionen& optionen, std::string konsole, std::optional<std::string> fenster) {
  if (aufnahme) {
    (*aufnahme)(Flug::Zeile{std::move(konsole), std::move(fenster)});
    return;
  }
  // A closed pipe makes the stream fail; the line is dropped and the batch goes on.
  std::cout << konsole << std::endl;
  if (fenster) weitergeben(optionen, *fenster);
}

// Notices of the stages: on the console as they stand, in the window's log without the prefix
// that their catalogue text carries.
void hinweise_melden(const Optionen& optionen, Hinweise& hinweise) {
  for (const auto& h : hinweise) {
    constexpr std::string_view PREFIX = "[quorvel] ";
    ausgeben(optionen, h, h.starts_with(PREFIX) ? h.substr(PREFIX.size()) : h);
  }
  hinweise.clear();
}

std::string fertig_melden(const Optionen& o, const std::filesystem::path& aus, int zb, int zh,
                          const std::string& info, std::size_t bytes,
                          std::chrono::steady_clock::time_point start) {
  const double sekunden =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return T("pl_fertig", fmt::arg("name", dateiname(aus)), fmt::arg("zb", zb), fmt::arg("zh", zh),
           fmt::arg("q", o.qualitaet), fmt::arg("info", info),
           fmt::arg("mb", static_cast<double>(bytes) / 1024.0 / 1024.0), fmt::arg("s", sekunden));
}

// Whether a failure was a lack of memory (or of threads, which is the same shortage).
bool speichermangel(const std::exception_ptr& fehler) noexcept {
  if (!fehler) return false;
  try {
    std::rethrow_exception(fehler);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::system_error& e) {
    return mangel(e.code());
  } catch (...) {
  }
  return false;
}

}  // namespace

void melde(const Optionen& optionen, const std::string& text) { ausgeben(optionen, "[quorvel] " + text, text); }

std::string dateiname(const std::filesystem::path& pfad) {
  return sichtbar(pfad_utf8(pfad.filename()));
}

// A failed file's result: the reason and its line, reported.
DateiErgebnis gescheitert(const std::filesystem::path& nef_pfad, std::string grund, const Optionen& optionen) {
  DateiErgebnis d;
  d.eingabe = nef_pfad;
  d.grund = std::move(grund);
  try {
    d.zeile = T("pl_fehler", fmt::arg("name", dateiname(nef_pfad)), fmt::arg("e", d.grund));
    melde(optionen, d.zeile);
  } catch (...) {
  }
  return d;
}

Motor::Motor(Schreiber schreiben, std::filesystem::path objektivdaten, std::size_t bloecke, std::size_t bytes)
    : schreiben_(std::move(schreiben)), objektivdaten_(std::move(objektivdaten)), bloecke_(bloecke), bytes_(bytes), bilder_(bloecke, bytes) {
  bahnen_.emplace_back();
  c_heap_einstellen();  // before the first image
  openmp_vorbereiten();  // this thread's team before OpenCV's pool, as in every run after
  opencv_vorbereiten();
}

Motor::Bahn& Motor::bahn(std::size_t b) {
  while (bahnen_.size() <= b) bahnen_.emplace_back();
  return bahnen_[b];
}

void Motor::zurueckgeben() noexcept {
  for (std::size_t b = 0; b < bahnen_.size(); ++b) {
    Bahn& bahn = bahnen_[b];
    if constexpr (OPENMP_TEAM_DARF_ENDEN) {
      // The first lane's decode thread decodes the file that is tried again.
      if (b > 0) bahn.entwickler.beenden();
      bahn.schaerfer.beenden();
      bahn.kartograf.beenden();
    }
    bahn.schaerfvorrat.leeren();
  }
  bilder_.leeren();
  c_heap_zurueckgeben();
}

// Starts reading the lens data in ordner on a thread of its own; whoever asks for them next
// waits for that reading. Without the thread, they are read when asked for.
void Motor::objektivdaten_vorladen(const std::filesystem::path& ordner) {
  try {
    objektivleser_.auftrag([ordner] {
      try {
        objektivdaten(ordner);
      } catch (...) {
        // Asked for again where they are needed, which reports it.
      }
    });
  } catch (...) {
  }
}

std::future<Entwicklung> Motor::entwickeln(const std::filesystem::path& nef, const Optionen& o) {
  // The sharpening's tables are built beside this decode, on the sharpening's thread.
  Bahn& b = bahnen_.front();
  if (o.schaerfen > 0.0) b.schaerfer.auftrag([] { schaerfen_vorbereiten(); });
  return b.entwickler.auftrag([this, nef, &o] { return entwickeln_hier(nef, o, true); });
}

// Develops the raw file and, where the lens data know its lens, corrects the lens in the
// full-size picture: the Ultra HDR path's HDR side is made from it too, so both line up.
Entwicklung Motor::entwickeln_hier(const std::filesystem::path& nef_pfad, const Optionen& o, bool daneben) noexcept {
  Entwicklung e;
  e.start = std::chrono::steady_clock::now();
  try {
    const auto korrigieren = [&](const NefMetadaten& m) {
      return o.objektivkorrektur && !m.objektiv.objektiv.empty() && m.objektiv.brennweite > 0.0;
    };
    const std::filesystem::path& ordner = o.objektivdaten.empty() ? objektivdaten_ : o.objektivdaten;
    // The lens data are read beside the decode, once the file is known to name a lens.
    // The finishing reads the picture's rows as it needs them, from its codes where the lens
    // correction does not take the floats.
    Entwickelt entwickelt = nef_entwickeln(
        nef_pfad, &e.hinweise, &e.metadaten,
        [&](const NefMetadaten& m) {
          if (korrigieren(m)) objektivdaten_vorladen(ordner);
        },
        daneben ? &bilder_ : nullptr, [&](const NefMetadaten& m) { return !korrigieren(m); });
    e.lin = std::move(entwickelt.lin);
    e.codes = std::move(entwickelt.codes);
    if (korrigieren(e.metadaten))
      e.lin = objektiv_korrigieren(std::move(e.lin), e.metadaten.objektiv, objektivdaten(ordner), &e.hinweise);
  } catch (...) {
    e.fehler = std::current_exception();
  }
  return e;
}

// Finishes a developed file: tone mapping, scaling, sharpening, encoding, writing.
std::filesystem::path Motor::umwandeln(Bahn& bahn, const std::filesystem::path& ziel_ordner, const std::filesystem::path& name,
                                       const Optionen& o, std::string& meldung, Entwicklung e) {
  const auto start = e.start;
  if (e.fehler) std::rethrow_exception(e.fehler);
  Hinweise& hinweise = e.hinweise;
  const NefMetadaten& metadaten = e.metadaten;
  LinearBild lin = std::move(e.lin);
  Codebild codes = std::move(e.codes);
  const bool als_codes = !codes.leer();
  hinweise_melden(o, hinweise);

  const int b = als_codes ? codes.breite : lin.breite, h = als_codes ? codes.hoehe : lin.hoehe;
  const auto [zb, zh] = zielgroesse(b, h, o.groessen_modus);
  const bool ultrahdr = o.hdr_modus == HdrModus::ultrahdr;
  // The gain map's HDR side is the developed picture before tone mapping at the output size.
  LinearBild hdr_seite;
  if (ultrahdr) hdr_seite = als_codes ? linear_skalieren_von(codes, zb, zh) : linear_skalieren_von(lin, zb, zh);
  const bool brillant = o.hdr_modus == HdrModus::brillant || ultrahdr;
  const double staerke = brillant ? 1.0 : 0.0;
  const Tonabbildung ton = als_codes ? tonabbildung(codes, staerke) : tonabbildung(lin, staerke);

  if (zb != b || zh != h)
    melde(o, T("pl_skaliere", fmt::arg("b", b), fmt::arg("h", h), fmt::arg("zb", zb),
               fmt::arg("zh", zh)));
  // Each row is tone-mapped as the scaling takes it, while it is in the cache, and each scaled
  // row encoded to 8 bits: the full-size picture is read once more, never written, and the
  // scaled one never kept in floats.
  // Where a file follows, the sharpened picture is taken with the unsharpened one, before the
  // full-size picture goes: each finds the block the file before kept for it (a request of
  // another size would give the kept blocks back). Otherwise it is taken after, in the memory
  // the full-size picture gives back.
  Srgb8Bild ungeschaerft = bild_roh<Srgb8Bild>(zb, zh), geschaerft;
  const bool schaerfen = o.schaerfen > 0.0 && !ungeschaerft.daten.empty();
  const bool folgt = bilder_.c_bloecke_gehalten();
  if (schaerfen && folgt) geschaerft = bild_roh<Srgb8Bild>(zb, zh);
  std::uint8_t* acht = ungeschaerft.daten.data();
  const Zeilenwandel abbilden = [&ton](float* p, std::ptrdiff_t n) { ton.abbilden(p, n); };
  const Zeilenziel kodieren = [acht, zb](int y, const float* p, std::ptrdiff_t n) {
    srgb8_kodieren(p, acht + static_cast<std::size_t>(y) * static_cast<std::size_t>(zb) * 3, 3 * n);
  };
  if (als_codes)
    linear_skalieren_nach(std::move(codes), zb, zh, abbilden, kodieren);
  else
    linear_skalieren_nach(std::move(lin), zb, zh, abbilden, kodieren);
  if (schaerfen && !folgt) geschaerft = bild_roh<Srgb8Bild>(zb, zh);

  const std::optional<Bytes> icc = _srgb_icc();
  std::optional<Bytes> exif;
  if (o.exif)
    exif = _exif_uebernehmen(metadaten, std::pair{ungeschaerft.breite, ungeschaerft.hoehe}, &hinweise);
  hinweise_melden(o, hinweise);

  // Sharpening and encoding overlap: the encoder, which runs on one core, takes each strip as
  // soon as it is sharpened. The gain map needs the final pixels only and is made while the
  // encoder finishes.
  Zeilenstand stand(ungeschaerft.hoehe);
  std::future<void> schaerfung;
  std::future<GainmapJpg> karte;
  // Both tasks work on this function's pictures: whatever happens here, they are waited for
  // before the pictures go.
  struct Warten {
    std::future<void>& schaerfung;
    std::future<GainmapJpg>& karte;
    ~Warten() {
      if (schaerfung.valid()) schaerfung.wait();
      if (karte.valid()) karte.wait();
    }
  } warten{schaerfung, karte};
  if (schaerfen) {
    schaerfung = bahn.schaerfer.auftrag([&] {
      ausgabe_schaerfen_nach(ungeschaerft, geschaerft, o.schaerfen, &stand, SCHAERF_SIGMA, &bahn.schaerfvorrat);
    });
    // Without a thread of its own the sharpening would start only when waited for: it runs
    // here, before the encoder asks for its rows.
    if (schaerfung.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) schaerfung.wait();
  }
  const Srgb8Bild& srgb8 = schaerfen ? geschaerft : ungeschaerft;
  if (ultrahdr)
    karte = bahn.kartograf.auftrag([&, schaerfen] {
      if (schaerfen) stand.warten(srgb8.hoehe);
      return gainmap_jpg(hdr_seite, srgb8);
    });
  std::function<int(int)> bereit;
  if (schaerfen) bereit = [&](int n) { return stand.warten(n); };
  Bytes bytes;
  try {
    bytes = _jpg_bytes(srgb8, o.qualitaet, icc, exif, bereit);
  } catch (...) {
    if (schaerfen) schaerfung.get();  // the sharpening's own failure is the one to report
    throw;
  }
  if (schaerfen) {
    schaerfung.get();
    ungeschaerft = {};
  }

  std::filesystem::create_directories(ziel_ordner);
  const std::filesystem::path aus = ziel_ordner / name;

  std::string info;
  if (ultrahdr) {
    melde(o, T("pl_gainmap"));
    UltraHdrDatei datei = ultrahdr_bauen(karte.get(), bytes);
    bytes = std::move(datei.bytes);
    info = T("info_ultrahdr", fmt::arg("ev", datei.g_max));
  } else {
    info = T(o.hdr_modus == HdrModus::brillant ? "info_tonemap" : "info_neutral");
  }

  schreiben_(aus, bytes);
  meldung = fertig_melden(o, aus, srgb8.breite, srgb8.hoehe, info, bytes.size(), start);
  melde(o, meldung);
  return aus;
}

DateiErgebnis Motor::versuchen(const std::filesystem::path& nef_pfad, const std::filesystem::path& ziel_ordner,
                               const std::filesystem::path& name, const Optionen& optionen,
                               const std::function<Entwicklung()>& entwicklung) {
  return versuchen_auf(bahnen_.front(), nef_pfad, ziel_ordner, name, optionen, entwicklung);
}

DateiErgebnis Motor::versuchen_auf(Bahn& bahn, const std::filesystem::path& nef_pfad,
                                   const std::filesystem::path& ziel_ordner, const std::filesystem::path& name,
                                   const Optionen& optionen, const std::function<Entwicklung()>& entwicklung) {
  openmp_vorbereiten();  // the finishing thread's team (each run of the window has its own thread)
  DateiErgebnis d;
  d.eingabe = nef_pfad;
  try {
    melde(optionen, T("pl_raw", fmt::arg("name", dateiname(nef_pfad))));
    d.ausgabe = umwandeln(bahn, ziel_ordner, name, optionen, d.zeile, entwicklung());
    d.ausgang = Ausgang::konvertiert;
    return d;
  } catch (const std::filesystem::filesystem_error& e) {
    // Name the path and the system's words, not the library's wrapping.
    try {
      d.grund = sichtbar(pfad_utf8(e.path1())) + ": " + systemtext(e.code());
    } catch (...) {
      d.speichermangel = true;
    }
  } catch (const std::exception& e) {
    d.speichermangel = speichermangel(std::current_exception());
    try {
      if (!d.speichermangel) d.grund = sichtbar(e.what());
    } catch (...) {
      d.speichermangel = true;
    }
  } catch (...) {
    d.grund = T("fehler_unbekannt");
  }
  d.ausgang = Ausgang::fehlgeschlagen;
  d.ausgabe.clear();
  d.zeile.clear();
  return d;
}

DateiErgebnis Motor::allein_versuchen(const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                                      const std::filesystem::path& name, const Optionen& o, bool neben_anderer) {
  zurueckgeben();
  melde(o, T(neben_anderer ? "pl_allein" : "pl_nochmal", fmt::arg("name", dateiname(nef))));
  // As in a run of the file alone, what its decode gives back goes back to the system.
  const bool halten = bilder_.c_bloecke_halten(false);
  DateiErgebnis d = versuchen(nef, ziel_ordner, name, o, [&] { return entwickeln(nef, o).get(); });
  bilder_.c_bloecke_halten(halten);
  return d;
}

DateiErgebnis Motor::melden(DateiErgebnis d, const Optionen& optionen) {
  if (d.ausgang != Ausgang::fehlgeschlagen) return d;
  const bool mangel = d.speichermangel;
  DateiErgebnis f = gescheitert(d.eingabe, mangel ? T("fehler_speicher") : std::move(d.grund), optionen);
  f.speichermangel = mangel;
  return f;
}

Reihe::~Reihe() { verwerfen(); }

void Reihe::verwerfen() noexcept {
  // A decode waiting for the picture of a file whose turn now never comes (its float picture or
  // LibRaw's image, held in a decode dropped here) would wait in vain.
  motor_.warten_beenden();
  for (auto& v : vorab_)
    if (v.entwicklung.valid()) v.entwicklung.wait();
  vorab_.clear();
}

void Reihe::vorab(const std::filesystem::path& nef, bool daneben) {
  if (nef.empty() || gestoppt()) return;
  try {
    Vorab v{motor_.entwickeln(nef, o_), nef, daneben};
    vorab_.push_back(std::move(v));
  } catch (...) {
    // Not even the task could be handed over: the file is decoded when its turn comes.
  }
}

// The decode under way for nef, if the first one under way is for it. Any other is not what
// comes next after all: the decodes under way are dropped.
std::optional<std::future<Entwicklung>> Reihe::nehmen(const std::filesystem::path& nef) {
  if (vorab_.empty()) return std::nullopt;
  if (vorab_.front().fuer != nef) {
    verwerfen();
    return std::nullopt;
  }
  std::future<Entwicklung> f = std::move(vorab_.front().entwicklung);
  vorab_.pop_front();
  return f;
}

void Reihe::auslassen(const std::filesystem::path& nef, const std::filesystem::path& naechste) {
  if (auto diese = nehmen(nef)) diese->wait();
  if (vorab_.empty()) vorab(naechste);
}

DateiErgebnis Reihe::umwandeln(const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                               const std::filesystem::path& name, const std::filesystem::path& naechste,
                               const std::filesystem::path& danach) {
  const bool daneben = !vorab_.empty() && vorab_.front().daneben;
  // What this file's decode gives back is kept only for a file that follows.
  motor_.c_bloecke_halten(!naechste.empty());
  std::optional<std::future<Entwicklung>> diese = nehmen(nef);
  // Whether the next file's decode was in flight while this one was finished.
  bool neben_anderer = false;
  DateiErgebnis d = motor_.versuchen(nef, ziel_ordner, name, o_, [&] {
    Entwicklung e = diese ? diese->get() : motor_.entwickeln(nef, o_).get();
    // Decoded while the file before was being finished, or after it, it may have run out of
    // memory that is free again now, or once what was kept for the files before is given back:
    // it gets a second try on its own (nothing else is in flight here, and nothing is decoded
    // ahead from now on).
    if (speichermangel(e.fehler) && ((diese && daneben) || nach_anderer_) && !gestoppt()) {
      voraus_ = false;
      verwerfen();
      motor_.zurueckgeben();
      e = motor_.entwickeln(nef, o_).get();
    }
    // This one is decoded: the next decode may begin (it may be under way already), and with
    // voraus the one after it, behind it.
    if (vorab_.empty()) vorab(naechste, true);
    if (voraus_ && vorab_.size() == 1 && !e.fehler) vorab(danach, true);
    neben_anderer = !e.fehler && !vorab_.empty();
    return e;
  });
  // Memory that ran out while the next file was decoded beside is tried again with this file
  // alone: the decodes under way are waited for and dropped (the next begins again
  // afterwards), and what was kept for them goes.
  // After another file, what that file left (its kept memory, the heap it grew) may be what
  // this one lacks: it is tried again once that is given back.
  if (d.ausgang == Ausgang::fehlgeschlagen && d.speichermangel && (neben_anderer || nach_anderer_) && !gestoppt()) {
    voraus_ = false;
    verwerfen();
    d = motor_.allein_versuchen(nef, ziel_ordner, name, o_, neben_anderer);
  }
  nach_anderer_ = true;
  d = Motor::melden(std::move(d), o_);
  if (vorab_.empty()) vorab(naechste);
  if (vorab_.empty()) motor_.leeren();  // else kept for the file under way
  return d;
}

struct Flug::Eintrag {
  std::size_t nr = 0;
  std::filesystem::path nef, ziel_ordner, name;
  std::size_t bedarf = 0;
  std::optional<std::size_t> bahn;  // converted on this lane (else decided on the batch's thread)
  std::vector<Zeile> zeilen;        // kept, not given out yet
  bool fertig = false;
  bool neben_anderer = false;  // another file was in flight while this one was
  DateiErgebnis d;
  std::function<void(Zeile)> aufnehmen;
};

namespace {

// The calling thread's lines kept by `ziel` while it lives.
struct Aufnehmen {
  explicit Aufnehmen(std::function<void(Flug::Zeile)>* ziel) noexcept : vorher(aufnahme) { aufnahme = ziel; }
  ~Aufnehmen() { aufnahme = vorher; }
  Aufnehmen(const Aufnehmen&) = delete;
  Aufnehmen& operator=(const Aufnehmen&) = delete;
  std::function<void(Flug::Zeile)>* vorher;
};

}  // namespace

std::size_t Flug::bahnen(std::size_t dateien, std::size_t budget, const std::function<std::size_t()>& bedarf) {
  // A Reihe has two files in flight already (one decoded while the one before is finished),
  // which keeps up to five cores busy; two lanes do no better. From six cores on, the serial
  // stages of two files leave cores idle, and a lane for every four cores (three at least)
  // fills them (measured on 8 and 15 cores: bench/RESULTS.md), as far as the budget holds
  // files of the first one's size.
  const int k = kerne();
  if (k < 6) return 1;
  std::size_t n = std::min(static_cast<std::size_t>(std::max((k + 2) / 4, 3)), dateien);
  if (n >= 3) n = std::min(n, budget / std::max<std::size_t>(bedarf(), 1));
  return n < 3 ? 1 : n;
}

std::size_t Flug::bedarf(const std::filesystem::path& nef) {
  // About 26 bytes a sample at the peak of a file in flight, in any treatment (24 MP: 600 MiB,
  // the store's kept blocks included); a file whose header cannot be read counts as 24 MP.
  constexpr std::size_t JE_BILDPUNKT = 26;
  const std::size_t n = nef_bildpunkte(nef);
  return (n > 0 ? n : std::size_t{24'000'000}) * JE_BILDPUNKT;
}

std::size_t Flug::budget() { return verfuegbarer_speicher() / 2; }

Flug::Flug(Motor& motor, const Optionen& optionen, std::size_t bahnen, std::size_t budget,
           std::function<void(std::size_t)> ankuendigen)
    : motor_(motor), o_(optionen), bahnen_(std::max<std::size_t>(bahnen, 1)), budget_(budget),
      ankuendigen_(std::move(ankuendigen)), bahn_belegt_(bahnen_, false) {
  motor_.bahn(bahnen_ - 1);
  // Each file in flight hands its memory on to the next as one file does alone.
  motor_.bilder_.grenzen(motor_.bloecke_ * bahnen_, motor_.bytes_ * bahnen_);
  // LibRaw's images go back as each decode ends, as before they were lent: kept for the next
  // decode, those of every lane raised a batch's peak by 500 MiB on 15 cores (4 lanes) and took
  // no time off it, and the lanes' memory plan counts a file's peak without them.
  c_halten_vorher_ = motor_.bilder_.c_bloecke_halten(false);
}

Flug::~Flug() {
  std::unique_lock<std::mutex> l(sperre_);
  geweckt_.wait(l, [&] { return laufend() == 0; });
  l.unlock();
  eintraege_.clear();
  motor_.bilder_.grenzen(motor_.bloecke_, motor_.bytes_);
  motor_.bilder_.c_bloecke_halten(c_halten_vorher_);
  motor_.leeren();
}

std::size_t Flug::laufend() const {
  return static_cast<std::size_t>(std::count(bahn_belegt_.begin(), bahn_belegt_.end(), true));
}

bool Flug::frei(std::size_t bedarf) const {
  std::lock_guard<std::mutex> l(sperre_);
  gesehen_ = beendet_;
  // Lanes beyond bahnen_ (after a second try alone) are never busy again.
  const std::size_t n = laufend();
  return n == 0 || (n < bahnen_ && belegt_bytes_ + bedarf <= budget_);
}

void Flug::beginnen(std::size_t nr, const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                    const std::filesystem::path& name, std::size_t bedarf) {
  auto neu = std::make_unique<Eintrag>();
  Eintrag& e = *neu;
  e.nr = nr;
  e.nef = nef;
  e.ziel_ordner = ziel_ordner;
  e.name = name;
  e.bedarf = bedarf;
  e.aufnehmen = [this, &e](Zeile z) {
    std::lock_guard<std::mutex> l(sperre_);
    e.zeilen.push_back(std::move(z));
    geweckt_.notify_all();
  };
  std::size_t b = 0;
  {
    std::lock_guard<std::mutex> l(sperre_);
    while (b + 1 < bahnen_ && bahn_belegt_[b]) ++b;
    bahn_belegt_[b] = true;
    belegt_bytes_ += bedarf;
    e.bahn = b;
    for (auto& x : eintraege_)
      if (x->bahn && !x->fertig) x->neben_anderer = e.neben_anderer = true;
    eintraege_.push_back(std::move(neu));
  }
  Motor::Bahn& bahn = motor_.bahn(b);
  auto arbeit = [this, &e, &bahn] {
    DateiErgebnis d;
    {
      Aufnehmen aufnehmen(&e.aufnehmen);
      d = motor_.versuchen_auf(bahn, e.nef, e.ziel_ordner, e.name, o_,
                               [&] { return motor_.entwickeln_hier(e.nef, o_, false); });
    }
    // Told while the lock is held: once it is released, the batch's thread may end the flight.
    std::lock_guard<std::mutex> l(sperre_);
    e.d = std::move(d);
    e.fertig = true;
    bahn_belegt_[*e.bahn] = false;
    belegt_bytes_ -= e.bedarf;
    ++beendet_;
    geweckt_.notify_all();
  };
  std::future<void> lauf;
  try {
    lauf = bahn.entwickler.auftrag(arbeit);
  } catch (...) {
    arbeit();  // not even the task could be handed over: the file is converted here
    return;
  }
  // Without a thread of its own, the file is converted here and now.
  if (lauf.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) lauf.get();
}

void Flug::eintragen(std::size_t nr, const std::function<DateiErgebnis()>& f) {
  auto neu = std::make_unique<Eintrag>();
  neu->nr = nr;
  neu->aufnehmen = [z = &neu->zeilen](Zeile zeile) { z->push_back(std::move(zeile)); };
  {
    Aufnehmen aufnehmen(&neu->aufnehmen);
    neu->d = f();
  }
  neu->fertig = true;
  std::lock_guard<std::mutex> l(sperre_);
  eintraege_.push_back(std::move(neu));
}

std::optional<std::pair<std::size_t, DateiErgebnis>> Flug::weiter(bool bei_ende) {
  std::unique_lock<std::mutex> l(sperre_);
  for (;;) {
    if (eintraege_.empty()) return std::nullopt;
    Eintrag& e = *eintraege_.front();
    if (!angekuendigt_) {
      angekuendigt_ = true;
      l.unlock();
      ankuendigen_(e.nr);
      l.lock();
      continue;
    }
    if (!e.zeilen.empty()) {
      std::vector<Zeile> zeilen = std::move(e.zeilen);
      e.zeilen.clear();
      l.unlock();
      for (auto& z : zeilen) ausgeben(o_, std::move(z.konsole), std::move(z.fenster));
      l.lock();
      continue;
    }
    if (e.fertig) break;
    if (bei_ende && beendet_ != gesehen_) return std::nullopt;
    geweckt_.wait(l);
  }
  std::unique_ptr<Eintrag> e = std::move(eintraege_.front());
  eintraege_.pop_front();
  angekuendigt_ = false;
  if (!e->bahn) return std::pair{e->nr, std::move(e->d)};
  DateiErgebnis d = std::move(e->d);
  // Short of memory beside other files, or after one: tried again alone, with what the others
  // kept given back (their lines wait for their turn).
  if (d.ausgang == Ausgang::fehlgeschlagen && d.speichermangel && (e->neben_anderer || nach_anderer_) && !gestoppt()) {
    geweckt_.wait(l, [&] { return laufend() == 0; });
    l.unlock();
    d = motor_.allein_versuchen(e->nef, e->ziel_ordner, e->name, o_, e->neben_anderer);
    motor_.leeren();
    l.lock();
    if (bahnen_ > 1) --bahnen_;
  }
  nach_anderer_ = true;
  l.unlock();
  return std::pair{e->nr, Motor::melden(std::move(d), o_)};
}

}  // namespace quorvel
