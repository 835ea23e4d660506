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

// Notices of the stages: on the console as they stand, in the window's log without the prefix
// that their catalogue text carries.
void hinweise_melden(const Optionen& optionen, Hinweise& hinweise) {
  for (const auto& h : hinweise) {
    std::cout << h << std::endl;
    constexpr std::string_view PREFIX = "[quorvel] ";
    weitergeben(optionen, h.starts_with(PREFIX) ? h.substr(PREFIX.size()) : h);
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

void melde(const Optionen& optionen, const std::string& text) {
  // A closed pipe makes the stream fail; the line is dropped and the batch goes on.
  std::cout << "[quorvel] " << text << std::endl;
  weitergeben(optionen, text);
}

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
    : schreiben_(std::move(schreiben)), objektivdaten_(std::move(objektivdaten)), bilder_(bloecke, bytes) {
  c_heap_einstellen();  // before the first image
  openmp_vorbereiten();  // this thread's team before OpenCV's pool, as in every run after
  opencv_vorbereiten();
}

void Motor::zurueckgeben() noexcept {
  if constexpr (OPENMP_TEAM_DARF_ENDEN) {
    schaerfer_.beenden();
    kartograf_.beenden();
  }
  bilder_.leeren();
  schaerfvorrat_.leeren();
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
  if (o.schaerfen > 0.0) schaerfer_.auftrag([] { schaerfen_vorbereiten(); });
  return entwickler_.auftrag([this, nef, &o] { return entwickeln_hier(nef, o); });
}

// Develops the raw file and, where the lens data know its lens, corrects the lens in the
// full-size picture: the Ultra HDR path's HDR side is made from it too, so both line up.
Entwicklung Motor::entwickeln_hier(const std::filesystem::path& nef_pfad, const Optionen& o) noexcept {
  Entwicklung e;
  e.start = std::chrono::steady_clock::now();
  try {
    const auto korrigieren = [&](const NefMetadaten& m) {
      return o.objektivkorrektur && !m.objektiv.objektiv.empty() && m.objektiv.brennweite > 0.0;
    };
    const std::filesystem::path& ordner = o.objektivdaten.empty() ? objektivdaten_ : o.objektivdaten;
    // The lens data are read beside the decode, once the file is known to name a lens.
    e.lin = nef_laden_linear(
        nef_pfad, &e.hinweise, &e.metadaten,
        [&](const NefMetadaten& m) {
          if (korrigieren(m)) objektivdaten_vorladen(ordner);
        },
        &bilder_);
    if (korrigieren(e.metadaten))
      e.lin = objektiv_korrigieren(std::move(e.lin), e.metadaten.objektiv, objektivdaten(ordner), &e.hinweise);
  } catch (...) {
    e.fehler = std::current_exception();
  }
  return e;
}

// Finishes a developed file: tone mapping, scaling, sharpening, encoding, writing.
std::filesystem::path Motor::umwandeln(const std::filesystem::path& ziel_ordner, const std::filesystem::path& name,
                                       const Optionen& o, std::string& meldung, Entwicklung e) {
  const auto start = e.start;
  if (e.fehler) std::rethrow_exception(e.fehler);
  Hinweise& hinweise = e.hinweise;
  const NefMetadaten& metadaten = e.metadaten;
  LinearBild lin = std::move(e.lin);
  hinweise_melden(o, hinweise);

  const int b = lin.breite, h = lin.hoehe;
  const auto [zb, zh] = zielgroesse(b, h, o.groessen_modus);
  const bool ultrahdr = o.hdr_modus == HdrModus::ultrahdr;
  // The gain map's HDR side is the developed picture before tone mapping at the output size;
  // taken now, tone mapping can then work on the full-size image in place.
  LinearBild hdr_seite;
  if (ultrahdr) hdr_seite = linear_skalieren_von(lin, zb, zh);
  const bool brillant = o.hdr_modus == HdrModus::brillant || ultrahdr;
  lin = tonemap_brillant(std::move(lin), brillant ? 1.0 : 0.0);

  if (zb != b || zh != h)
    melde(o, T("pl_skaliere", fmt::arg("b", b), fmt::arg("h", h), fmt::arg("zb", zb),
               fmt::arg("zh", zh)));
  lin = linear_skalieren(std::move(lin), zb, zh);
  Srgb8Bild ungeschaerft = srgb8_kodieren(lin);
  lin = {};

  const std::optional<Bytes> icc = _srgb_icc();
  std::optional<Bytes> exif;
  if (o.exif)
    exif = _exif_uebernehmen(metadaten, std::pair{ungeschaerft.breite, ungeschaerft.hoehe}, &hinweise);
  hinweise_melden(o, hinweise);

  // Sharpening and encoding overlap: the encoder, which runs on one core, takes each strip as
  // soon as it is sharpened. The gain map needs the final pixels only and is made while the
  // encoder finishes.
  const bool schaerfen = o.schaerfen > 0.0 && !ungeschaerft.daten.empty();
  Zeilenstand stand(ungeschaerft.hoehe);
  Srgb8Bild geschaerft;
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
    geschaerft = bild_roh<Srgb8Bild>(ungeschaerft.breite, ungeschaerft.hoehe);
    schaerfung = schaerfer_.auftrag([&] {
      ausgabe_schaerfen_nach(ungeschaerft, geschaerft, o.schaerfen, &stand, SCHAERF_SIGMA, &schaerfvorrat_);
    });
    // Without a thread of its own the sharpening would start only when waited for: it runs
    // here, before the encoder asks for its rows.
    if (schaerfung.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) schaerfung.wait();
  }
  const Srgb8Bild& srgb8 = schaerfen ? geschaerft : ungeschaerft;
  if (ultrahdr)
    karte = kartograf_.auftrag([&, schaerfen] {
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
  openmp_vorbereiten();  // the finishing thread's team (each run of the window has its own thread)
  DateiErgebnis d;
  d.eingabe = nef_pfad;
  try {
    melde(optionen, T("pl_raw", fmt::arg("name", dateiname(nef_pfad))));
    d.ausgabe = umwandeln(ziel_ordner, name, optionen, d.zeile, entwicklung());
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

DateiErgebnis Motor::melden(DateiErgebnis d, const Optionen& optionen) {
  if (d.ausgang != Ausgang::fehlgeschlagen) return d;
  const bool mangel = d.speichermangel;
  DateiErgebnis f = gescheitert(d.eingabe, mangel ? T("fehler_speicher") : std::move(d.grund), optionen);
  f.speichermangel = mangel;
  return f;
}

Reihe::~Reihe() {
  if (naechste_.valid()) naechste_.wait();
}

void Reihe::vorab(const std::filesystem::path& nef, bool daneben) {
  if (nef.empty() || gestoppt()) return;
  try {
    naechste_ = motor_.entwickeln(nef, o_);
    naechste_fuer_ = nef;
    naechste_daneben_ = daneben;
  } catch (...) {
    // Not even the task could be handed over: the file is decoded when its turn comes.
  }
}

// The decode under way for nef, if the one under way is for it.
std::optional<std::future<Entwicklung>> Reihe::nehmen(const std::filesystem::path& nef) {
  if (!naechste_.valid() || naechste_fuer_ != nef) return std::nullopt;
  naechste_fuer_.clear();
  return std::move(naechste_);
}

void Reihe::auslassen(const std::filesystem::path& nef, const std::filesystem::path& naechste) {
  if (auto diese = nehmen(nef)) diese->wait();
  vorab(naechste);
}

DateiErgebnis Reihe::umwandeln(const std::filesystem::path& nef, const std::filesystem::path& ziel_ordner,
                               const std::filesystem::path& name, const std::filesystem::path& naechste) {
  const bool daneben = naechste_daneben_;
  std::optional<std::future<Entwicklung>> diese = nehmen(nef);
  // Whether the next file's decode was in flight while this one was finished.
  bool neben_anderer = false;
  DateiErgebnis d = motor_.versuchen(nef, ziel_ordner, name, o_, [&] {
    Entwicklung e = diese ? diese->get() : motor_.entwickeln(nef, o_).get();
    // Decoded while the file before was being finished, or after it, it may have run out of
    // memory that is free again now, or once what was kept for the files before is given back:
    // it gets a second try on its own (nothing else is in flight here).
    if (speichermangel(e.fehler) && ((diese && daneben) || nach_anderer_) && !gestoppt()) {
      motor_.zurueckgeben();
      e = motor_.entwickeln(nef, o_).get();
    }
    vorab(naechste, true);  // this one is decoded: the next decode may begin
    neben_anderer = !e.fehler && naechste_.valid();
    return e;
  });
  // Memory that ran out while the next file was decoded beside is tried again with this file
  // alone: the next decode is waited for and dropped (it begins again afterwards), and what
  // was kept for it goes.
  // After another file, what that file left (its kept memory, the heap it grew) may be what
  // this one lacks: it is tried again once that is given back.
  if (d.ausgang == Ausgang::fehlgeschlagen && d.speichermangel && (neben_anderer || nach_anderer_) && !gestoppt()) {
    if (naechste_.valid()) naechste_.wait();
    naechste_ = {};
    naechste_fuer_.clear();
    motor_.zurueckgeben();
    melde(o_, T(neben_anderer ? "pl_allein" : "pl_nochmal", fmt::arg("name", dateiname(nef))));
    d = motor_.versuchen(nef, ziel_ordner, name, o_, [&] { return motor_.entwickeln(nef, o_).get(); });
  }
  nach_anderer_ = true;
  d = Motor::melden(std::move(d), o_);
  if (!naechste_.valid()) vorab(naechste);
  motor_.leeren();  // what this file kept does not meet the next file's decode
  return d;
}

}  // namespace quorvel
