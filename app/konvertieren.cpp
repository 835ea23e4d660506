#include "app/konvertieren.h"

#include "app/plattform.h"
#include "develop/farbe.h"
#include "develop/groesse.h"
#include "develop/icc.h"
#include "develop/jpeg.h"
#include "develop/metadaten.h"
#include "develop/objektiv.h"
#include "develop/parallel.h"
#include "develop/raw_laden.h"
#include "develop/schaerfen.h"
#include "develop/speicher.h"
#include "develop/tonemap.h"
#include "texte/texte.h"
#include "texte/utf8.h"
#include "ultrahdr/datei.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <iostream>
#include <map>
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

// A stage report: on the console with the prefix, in the window's log without.
void melde(const Optionen& optionen, const std::string& text) {
  // A closed pipe makes the stream fail; the line is dropped and the batch goes on.
  std::cout << "[quorvel] " << text << std::endl;
  weitergeben(optionen, text);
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

std::string dateiname(const std::filesystem::path& pfad) {
  return sichtbar(pfad_utf8(pfad.filename()));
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

// The threads beside the one that finishes a file: decoding the next file, sharpening, and
// the gain map. They live as long as the program, so that their OpenMP teams are started once
// and not again for every file, when memory may already be short. They are never destroyed:
// should the program end from one of them (a runtime that gives up), ending it must not wait
// for a thread that waits for another.
Helfer& entwickler() {
  static Helfer& h = *new Helfer;
  return h;
}
Helfer& schaerfer() {
  static Helfer& h = *new Helfer;
  return h;
}
Helfer& kartograf() {
  static Helfer& h = *new Helfer;
  return h;
}
Helfer& objektivleser() {
  static Helfer& h = *new Helfer;
  return h;
}

// Starts reading the lens data in ordner on a thread of its own; whoever asks for them next
// waits for that reading. Without the thread, they are read when asked for.
void objektivdaten_vorladen(const std::filesystem::path& ordner) {
  try {
    objektivleser().auftrag([ordner] {
      try {
        objektivdaten(ordner);
      } catch (...) {
        // Asked for again where they are needed, which reports it.
      }
    });
  } catch (...) {
  }
}

// A raw file developed (or the failure of that), ready to be finished; made on whichever
// thread decodes.
struct Entwicklung {
  LinearBild lin;
  NefMetadaten metadaten;
  Hinweise hinweise;
  std::exception_ptr fehler;
  std::chrono::steady_clock::time_point start;
};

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

// Develops the raw file and, where the lens data know its lens, corrects the lens in the
// full-size picture: the Ultra HDR path's HDR side is made from it too, so both line up.
Entwicklung entwickeln(const std::filesystem::path& nef_pfad, const Optionen& o) noexcept {
  Entwicklung e;
  e.start = std::chrono::steady_clock::now();
  try {
    const auto korrigieren = [&](const NefMetadaten& m) {
      return o.objektivkorrektur && !m.objektiv.objektiv.empty() && m.objektiv.brennweite > 0.0;
    };
    const auto ordner = [&] { return o.objektivdaten.empty() ? objektivdaten_ordner() : o.objektivdaten; };
    // The lens data are read beside the decode, once the file is known to name a lens.
    e.lin = nef_laden_linear(nef_pfad, &e.hinweise, &e.metadaten, [&](const NefMetadaten& m) {
                               if (korrigieren(m)) objektivdaten_vorladen(ordner());
                             });
    if (korrigieren(e.metadaten))
      e.lin = objektiv_korrigieren(std::move(e.lin), e.metadaten.objektiv, objektivdaten(ordner()),
                                   &e.hinweise);
  } catch (...) {
    e.fehler = std::current_exception();
  }
  return e;
}

// Finishes a developed file: tone mapping, scaling, sharpening, encoding, writing.
std::filesystem::path umwandeln(const std::filesystem::path& ziel_ordner,
                                const std::filesystem::path& name, const Optionen& o,
                                std::string& meldung, Entwicklung e) {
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
    schaerfung = schaerfer().auftrag([&] {
      ausgabe_schaerfen_nach(ungeschaerft, geschaerft, o.schaerfen, &stand);
    });
    // Without a thread of its own the sharpening would start only when waited for: it runs
    // here, before the encoder asks for its rows.
    if (schaerfung.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) schaerfung.wait();
  }
  const Srgb8Bild& srgb8 = schaerfen ? geschaerft : ungeschaerft;
  if (ultrahdr)
    karte = kartograf().auftrag([&, schaerfen] {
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

  datei_atomar_schreiben(aus, bytes);
  meldung = fertig_melden(o, aus, srgb8.breite, srgb8.hoehe, info, bytes.size(), start);
  melde(o, meldung);
  return aus;
}

}  // namespace

std::string decoder_version() { return libraw_version(); }

std::string objektivdaten_text() {
  const std::filesystem::path ordner = objektivdaten_ordner();
  const int n = ordner.empty() ? 0 : objektivdaten(ordner).objektive();
  return "lensfun " + lensfun_version() + ", " +
         (n > 0 ? std::to_string(n) + " Objektive" : std::string("keine Objektivdaten gefunden"));
}

bool ist_raw(const std::filesystem::path& pfad) {
  static const char* const NEF_ENDUNGEN[] = {".nef", ".nrw"};
  std::string endung = pfad_utf8(pfad.extension());
  std::transform(endung.begin(), endung.end(), endung.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(NEF_ENDUNGEN), std::end(NEF_ENDUNGEN), endung) !=
         std::end(NEF_ENDUNGEN);
}

std::filesystem::path ausgabe_name(const std::filesystem::path& nef_pfad,
                                   HdrModus hdr_modus) {
  return utf8_pfad(pfad_utf8(nef_pfad.stem()) + (hdr_modus == HdrModus::ultrahdr ? "_uhdr.jpg" : "_4k.jpg"));
}

std::filesystem::path ausgabe_name_nummeriert(const std::filesystem::path& name, int nummer) {
  if (nummer <= 1) return name;
  return utf8_pfad(pfad_utf8(name.stem()) + "-" + std::to_string(nummer) + pfad_utf8(name.extension()));
}

namespace {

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

// One attempt at a file whose development has begun (or is done) elsewhere: its stage lines,
// then the finishing. A failure comes back with its reason, not yet reported. Never throws.
DateiErgebnis versuchen(const std::filesystem::path& nef_pfad, const std::filesystem::path& ziel_ordner,
                        const Optionen& optionen, const std::filesystem::path& name,
                        const std::function<Entwicklung()>& entwicklung) {
  DateiErgebnis d;
  d.eingabe = nef_pfad;
  try {
    // The sharpening's tables are built while this file (or, in a batch, the first) decodes.
    if (optionen.schaerfen > 0.0) schaerfen_vorbereiten();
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

// A failed attempt reported: the memory message in the run's language, or the reason.
DateiErgebnis melden(DateiErgebnis d, const Optionen& optionen) {
  if (d.ausgang != Ausgang::fehlgeschlagen) return d;
  const bool mangel = d.speichermangel;
  DateiErgebnis f = gescheitert(d.eingabe, mangel ? T("fehler_speicher") : std::move(d.grund), optionen);
  f.speichermangel = mangel;
  return f;
}

// The conversion of one file whose development has begun (or is done) elsewhere: its stage
// lines, then the finishing; never throws.
DateiErgebnis fertigstellen(const std::filesystem::path& nef_pfad, const std::filesystem::path& ziel_ordner,
                            const Optionen& optionen, const std::filesystem::path& name,
                            const std::function<Entwicklung()>& entwicklung) {
  return melden(versuchen(nef_pfad, ziel_ordner, optionen, name, entwicklung), optionen);
}

}  // namespace

std::pair<std::optional<std::filesystem::path>, std::string> konvertieren(
    const std::filesystem::path& nef_pfad, const std::filesystem::path& ziel_ordner,
    const Optionen& optionen, const std::filesystem::path& name) {
  DateiErgebnis d = fertigstellen(nef_pfad, ziel_ordner, optionen,
                                  name.empty() ? ausgabe_name(nef_pfad, optionen.hdr_modus) : name,
                                  [&] { return entwickeln(nef_pfad, optionen); });
  std::optional<std::filesystem::path> aus;
  if (d.ausgang == Ausgang::konvertiert) aus = std::move(d.ausgabe);
  return {std::move(aus), std::move(d.zeile)};
}

namespace {

// Whether the output exists already and is not older than the raw file.
bool aktuell(const std::filesystem::path& aus, const std::filesystem::path& nef) {
  std::error_code e1, e2;
  if (!std::filesystem::is_regular_file(aus, e1)) return false;
  const auto t_aus = std::filesystem::last_write_time(aus, e1);
  const auto t_nef = std::filesystem::last_write_time(nef, e2);
  return !e1 && !e2 && t_aus >= t_nef;
}

}  // namespace

std::string zusammenfassung(const BatchErgebnis& e) {
  std::string s = T("zusammenfassung", fmt::arg("ok", e.konvertiert), fmt::arg("f", e.fehler));
  if (e.uebersprungen > 0) s += T("zusammenfassung_uebersprungen", fmt::arg("u", e.uebersprungen));
  return s;
}

std::string zusammenfassung(const BatchErgebnis& e, const std::filesystem::path& ziel_ordner) {
  std::error_code fehler;
  std::filesystem::path ordner = std::filesystem::absolute(ziel_ordner, fehler);
  if (fehler) ordner = ziel_ordner;
  ordner = ordner.lexically_normal();
  if (!ordner.has_filename() && ordner.has_relative_path()) ordner = ordner.parent_path();
  return zusammenfassung(e) + " " + T("log_nach", fmt::arg("ordner", pfad_utf8(ordner.make_preferred())));
}

std::vector<std::string> raw_dateien_im_ordner(const std::string& ordner, std::error_code* lesefehler) {
  std::vector<std::string> gefunden;
  std::error_code fehler;
  for (const auto& eintrag : std::filesystem::directory_iterator(utf8_pfad(ordner), fehler)) {
    std::error_code egal;
    if (eintrag.is_directory(egal)) continue;
    if (ist_raw(eintrag.path())) gefunden.push_back(pfad_utf8(eintrag.path()));
  }
  std::sort(gefunden.begin(), gefunden.end());  // by character codes
  if (lesefehler) *lesefehler = fehler;
  return gefunden;
}

BatchErgebnis batch(const std::vector<std::string>& pfade, const std::filesystem::path& ziel_ordner,
                    const Optionen& optionen) {
  openmp_vorbereiten();
  BatchErgebnis ergebnis;
  // Every argument gets an answer: a folder stands for its raw files, a path that is not there
  // fails as a raw file would, anything else is skipped with the reason.
  std::vector<std::filesystem::path> behalten;
  auto kein_raw = [&](std::string meldung) {
    melde(optionen, meldung);
    ++ergebnis.uebersprungen;
    ++ergebnis.nicht_raw;
    ergebnis.meldungen.push_back(std::move(meldung));
  };
  for (const auto& p : pfade) {
    std::filesystem::path pfad = utf8_pfad(p);
    std::error_code egal;
    // "DSC_0001.NEF/" (a separator a shell's completion or a copied path left behind) means the
    // file.
    for (auto ohne = pfad; !ohne.has_filename() && ohne.has_relative_path();) {
      ohne = ohne.parent_path();
      if (std::filesystem::is_regular_file(ohne, egal)) pfad = ohne;
    }
    if (std::filesystem::is_directory(pfad, egal) && !ist_raw(pfad)) {
      std::error_code lesefehler;
      const auto darin = raw_dateien_im_ordner(p, &lesefehler);
      for (const auto& d : darin) behalten.push_back(utf8_pfad(d));
      if (lesefehler) {
        // A folder that cannot be read fails like a file that cannot: its raw files are lost.
        std::string meldung = T("pl_ordner_unlesbar", fmt::arg("name", sichtbar(p)), fmt::arg("grund", systemtext(lesefehler)));
        melde(optionen, meldung);
        ++ergebnis.fehler;
        ergebnis.fehlgeschlagen.push_back(sichtbar(p));
        ergebnis.meldungen.push_back(std::move(meldung));
      } else if (darin.empty()) {
        kein_raw(T("pl_ordner_ohne_raw", fmt::arg("name", sichtbar(p))));
      }
    } else if (!std::filesystem::exists(std::filesystem::symlink_status(pfad, egal)) &&
               dateiname(pfad).find_first_of("*?") != std::string::npos) {
      // A wildcard pattern that nothing matched (the shell or the command line left it as is).
      std::string meldung = T("pl_kein_treffer", fmt::arg("name", sichtbar(p)));
      melde(optionen, meldung);
      ++ergebnis.fehler;
      ergebnis.fehlgeschlagen.push_back(sichtbar(p));
      ergebnis.meldungen.push_back(std::move(meldung));
    } else if (ist_raw(pfad) || !std::filesystem::exists(std::filesystem::symlink_status(pfad, egal))) {
      behalten.push_back(pfad);  // its decode says what is wrong with it
    } else {
      kein_raw(T("pl_kein_raw", fmt::arg("name", dateiname(pfad))));
    }
  }
  ergebnis.meldungen.reserve(ergebnis.meldungen.size() + behalten.size());
  if (behalten.empty()) return ergebnis;

  // The target is checked once: a folder that cannot be written fails every file at once,
  // before any of them is developed for nothing.
  std::string zielfehler;
  try {
    ordner_beschreibbar_pruefen(ziel_ordner);
    reste_entfernen(ziel_ordner);
  } catch (const std::bad_alloc&) {
    zielfehler = T("fehler_speicher");
  } catch (const std::exception& e) {
    zielfehler = sichtbar(e.what());
  }

  // Output names this batch has written, with the file each came from, compared without case
  // (Windows and macOS do not tell DSC_0001_4k.jpg from dsc_0001_4k.JPG): a later file of the
  // batch never replaces another file's output. The same file given twice keeps its name.
  std::map<std::string, std::filesystem::path> geschrieben;
  auto schluessel = [](const std::filesystem::path& name) {
    std::string s = pfad_utf8(name);
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  auto frei = [&](const std::filesystem::path& name, const std::filesystem::path& quelle) {
    const auto it = geschrieben.find(schluessel(name));
    if (it == geschrieben.end()) return true;
    std::error_code egal;
    return std::filesystem::equivalent(it->second, quelle, egal);
  };
  auto gestoppt = [&] { return optionen.stopp && optionen.stopp->load(); };
  // A file's result goes to the front end and is counted.
  auto abschliessen = [&](std::size_t i, DateiErgebnis d) {
    if (optionen.datei_fertig) {
      try {
        optionen.datei_fertig(static_cast<int>(i + 1), d);
      } catch (...) {
      }
    }
    switch (d.ausgang) {
      case Ausgang::konvertiert: ++ergebnis.konvertiert; break;
      case Ausgang::uebersprungen: ++ergebnis.uebersprungen; break;
      case Ausgang::fehlgeschlagen:
        ++ergebnis.fehler;
        ergebnis.fehlgeschlagen.push_back(dateiname(d.eingabe));
        break;
    }
    ergebnis.meldungen.push_back(std::move(d.zeile));
  };

  // While one file is finished here, the next one is decoded on a second thread: the decoder's
  // single-threaded parts and our stages fill each other's idle core. Never more than two files
  // in memory, never two decodes at once, every line in the order of the files.
  auto braucht_entwicklung = [&](std::size_t i) {
    if (!zielfehler.empty() || gestoppt()) return false;
    return !(optionen.ueberspringen &&
             aktuell(ziel_ordner / ausgabe_name(behalten[i], optionen.hdr_modus), behalten[i]));
  };
  std::future<Entwicklung> naechste;
  std::size_t naechste_fuer = behalten.size();
  auto vorab_beginnen = [&](std::size_t i) {
    if (i >= behalten.size() || !braucht_entwicklung(i)) return;
    try {
      naechste = entwickler().auftrag(
          [nef = behalten[i], &optionen] { return entwickeln(nef, optionen); });
      naechste_fuer = i;
    } catch (...) {
      // Not even the task could be handed over: the file is decoded when its turn comes.
    }
  };
  // A decode still running when the batch ends early is waited for.
  struct Warten {
    std::future<Entwicklung>& f;
    ~Warten() {
      if (f.valid()) f.wait();
    }
  } warten{naechste};
  vorab_beginnen(0);

  for (std::size_t i = 0; i < behalten.size(); ++i) {
    if (gestoppt()) {
      ergebnis.nicht_begonnen = static_cast<int>(behalten.size() - i);
      break;
    }
    const std::filesystem::path& nef = behalten[i];
    std::optional<std::future<Entwicklung>> diese;
    if (naechste_fuer == i) {
      diese = std::move(naechste);
      naechste_fuer = behalten.size();
    }
    // A file that is not converted after all drops what was decoded for it.
    auto auslassen = [&] {
      if (diese) diese->wait();
      vorab_beginnen(i + 1);
    };
    melde(optionen, fmt::format("[{}/{}] {}", i + 1, behalten.size(), dateiname(nef)));
    if (optionen.datei_beginnt) {
      try {
        optionen.datei_beginnt(static_cast<int>(i + 1), static_cast<int>(behalten.size()),
                               dateiname(nef));
      } catch (...) {
      }
    }
    if (!zielfehler.empty()) {
      abschliessen(i, gescheitert(nef, zielfehler, optionen));
      auslassen();
      continue;
    }
    const std::filesystem::path grundname = ausgabe_name(nef, optionen.hdr_modus);
    std::filesystem::path name = grundname;
    for (int n = 2; !frei(name, nef); ++n) name = ausgabe_name_nummeriert(grundname, n);
    if (optionen.ueberspringen && aktuell(ziel_ordner / name, nef)) {
      geschrieben[schluessel(name)] = nef;
      DateiErgebnis d;
      d.ausgang = Ausgang::uebersprungen;
      d.eingabe = nef;
      d.ausgabe = ziel_ordner / name;
      d.zeile = T("pl_uebersprungen", fmt::arg("name", dateiname(nef)), fmt::arg("aus", dateiname(name)));
      melde(optionen, d.zeile);
      abschliessen(i, std::move(d));
      auslassen();
      continue;
    }
    // Whether the next file's decode was in flight while this one was finished. (A decode that
    // ran short beside the file before is tried again once that one is done, below.)
    bool neben_anderer = false;
    DateiErgebnis d = versuchen(nef, ziel_ordner, optionen, name, [&] {
      Entwicklung e = diese ? diese->get() : entwickeln(nef, optionen);
      // Decoded while the file before was being finished, it may have run out of memory that
      // is free again now: it gets a second try on its own.
      if (diese && i > 0 && speichermangel(e.fehler)) e = entwickeln(nef, optionen);
      vorab_beginnen(i + 1);  // this one is decoded: the next decode may begin
      neben_anderer = !e.fehler && naechste.valid() && naechste_fuer == i + 1;
      return e;
    });
    // Memory that ran out while the next file was decoded beside is tried again with this file
    // alone: the next decode is waited for and dropped (it begins again afterwards), and what
    // was kept for it goes.
    if (d.ausgang == Ausgang::fehlgeschlagen && d.speichermangel && neben_anderer && !gestoppt()) {
      naechste.wait();
      naechste = {};
      naechste_fuer = behalten.size();
      _gross_vorrat_leeren();
      c_heap_zurueckgeben();
      melde(optionen, T("pl_allein", fmt::arg("name", dateiname(nef))));
      d = versuchen(nef, ziel_ordner, optionen, name, [&] {
        // On the decode's own thread, as every decode (its helper threads are there already).
        return entwickler().auftrag([&nef, &optionen] { return entwickeln(nef, optionen); }).get();
      });
    }
    d = melden(std::move(d), optionen);
    if (naechste_fuer != i + 1) vorab_beginnen(i + 1);
    _gross_vorrat_leeren();  // what this file kept does not meet the next file's decode
    if (d.ausgang == Ausgang::konvertiert) geschrieben[schluessel(name)] = nef;
    abschliessen(i, std::move(d));
  }
  return ergebnis;
}

}  // namespace quorvel
