#include "app/konvertieren.h"

#include "app/plattform.h"
#include "develop/dekodieren/raw_laden.h"
#include "develop/objektiv/objektiv.h"
#include "motor/motor.h"
#include "texte/texte.h"
#include "texte/utf8.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace quorvel {

namespace {

// The program's engine: it lives as long as the program. It is never destroyed: should the
// program end from one of its threads (a runtime that gives up), ending it must not wait for a
// thread that waits for another.
Motor& motor() {
  static Motor& m = *new Motor([](const std::filesystem::path& ziel, const Bytes& bytes) { datei_atomar_schreiben(ziel, bytes); },
                               objektivdaten_ordner());
  return m;
}

}  // namespace

std::jthread im_hintergrund(std::function<void()> f) { return faden_starten(std::move(f)); }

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

std::pair<std::optional<std::filesystem::path>, std::string> konvertieren(
    const std::filesystem::path& nef_pfad, const std::filesystem::path& ziel_ordner,
    const Optionen& optionen, const std::filesystem::path& name) {
  Motor& m = motor();
  DateiErgebnis d = Motor::melden(
      m.versuchen(nef_pfad, ziel_ordner, name.empty() ? ausgabe_name(nef_pfad, optionen.hdr_modus) : name, optionen,
                  [&] { return m.entwickeln(nef_pfad, optionen).get(); }),
      optionen);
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


namespace {

// A line for an argument that is not converted, counted as failed or skipped.
void nicht_umgewandelt(BatchErgebnis& ergebnis, const Optionen& optionen, std::string meldung, bool fehler,
                       const std::string& name) {
  melde(optionen, meldung);
  if (fehler) {
    ++ergebnis.fehler;
    ergebnis.fehlgeschlagen.push_back(name);
  } else {
    ++ergebnis.uebersprungen;
    ++ergebnis.nicht_raw;
  }
  ergebnis.meldungen.push_back(std::move(meldung));
}

// The raw files the arguments stand for, in order: a folder for its raw files, a path that is
// not there as a raw file (its decode says what is wrong with it). Every other argument gets
// its line here: a folder that cannot be read or has no raw file, a pattern nothing matched,
// a file that is no raw file.
std::vector<std::filesystem::path> dateien_sammeln(const std::vector<std::string>& pfade, const Optionen& optionen,
                                                   BatchErgebnis& ergebnis) {
  std::vector<std::filesystem::path> dateien;
  for (const auto& p : pfade) {
    std::filesystem::path pfad = utf8_pfad(p);
    std::error_code egal;
    // "DSC_0001.NEF/" (a separator a shell's completion or a copied path left behind) means the
    // file.
    for (auto ohne = pfad; !ohne.has_filename() && ohne.has_relative_path();) {
      ohne = ohne.parent_path();
      if (std::filesystem::is_regular_file(ohne, egal)) pfad = ohne;
    }
    const bool da = std::filesystem::exists(std::filesystem::symlink_status(pfad, egal));
    if (std::filesystem::is_directory(pfad, egal) && !ist_raw(pfad)) {
      std::error_code lesefehler;
      const auto darin = raw_dateien_im_ordner(p, &lesefehler);
      for (const auto& d : darin) dateien.push_back(utf8_pfad(d));
      // A folder that cannot be read fails like a file that cannot: its raw files are lost.
      if (lesefehler)
        nicht_umgewandelt(ergebnis, optionen,
                          T("pl_ordner_unlesbar", fmt::arg("name", sichtbar(p)), fmt::arg("grund", systemtext(lesefehler))),
                          true, sichtbar(p));
      else if (darin.empty())
        nicht_umgewandelt(ergebnis, optionen, T("pl_ordner_ohne_raw", fmt::arg("name", sichtbar(p))), false, {});
    } else if (!da && dateiname(pfad).find_first_of("*?") != std::string::npos) {
      // A wildcard pattern that nothing matched (the shell or the command line left it as is).
      nicht_umgewandelt(ergebnis, optionen, T("pl_kein_treffer", fmt::arg("name", sichtbar(p))), true, sichtbar(p));
    } else if (ist_raw(pfad) || !da) {
      dateien.push_back(pfad);
    } else {
      nicht_umgewandelt(ergebnis, optionen, T("pl_kein_raw", fmt::arg("name", dateiname(pfad))), false, {});
    }
  }
  return dateien;
}

// The target, checked once: a folder that cannot be written fails every file at once, before
// any of them is developed for nothing. Empty when it can be written.
std::string zielfehler(const std::filesystem::path& ziel_ordner) {
  try {
    ordner_beschreibbar_pruefen(ziel_ordner);
    reste_entfernen(ziel_ordner);
  } catch (const std::bad_alloc&) {
    return T("fehler_speicher");
  } catch (const std::exception& e) {
    return sichtbar(e.what());
  }
  return {};
}

// Output names this batch has written, with the file each came from, compared without case
// (Windows and macOS do not tell DSC_0001_4k.jpg from dsc_0001_4k.JPG): a later file of the
// batch never replaces another file's output. The same file given twice keeps its name. With
// several files in flight, a name a file in flight will write is held for it: a later file
// whose name would depend on whether that one succeeds waits for it, so that every file gets
// the name it gets when the files are converted one after another.
class Ausgabenamen {
 public:
  // The name for nef's output: its own, or with the first counter that is free; nothing while
  // a name it would try is held for a file in flight.
  std::optional<std::filesystem::path> fuer(const std::filesystem::path& nef, HdrModus modus) const {
    const std::filesystem::path grundname = ausgabe_name(nef, modus);
    std::filesystem::path name = grundname;
    for (int n = 2;; ++n) {
      if (gehalten_.contains(schluessel(name))) return std::nullopt;
      if (frei(name, nef)) return name;
      name = ausgabe_name_nummeriert(grundname, n);
    }
  }
  void vergeben(const std::filesystem::path& name, const std::filesystem::path& nef) { geschrieben_[schluessel(name)] = nef; }
  void halten(const std::filesystem::path& name) { gehalten_.insert(schluessel(name)); }
  void loslassen(const std::filesystem::path& name) {
    const auto it = gehalten_.find(schluessel(name));
    if (it != gehalten_.end()) gehalten_.erase(it);
  }

 private:
  static std::string schluessel(const std::filesystem::path& name) {
    std::string s = pfad_utf8(name);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  }
  bool frei(const std::filesystem::path& name, const std::filesystem::path& quelle) const {
    const auto it = geschrieben_.find(schluessel(name));
    if (it == geschrieben_.end()) return true;
    std::error_code egal;
    return std::filesystem::equivalent(it->second, quelle, egal);
  }
  std::map<std::string, std::filesystem::path> geschrieben_;
  std::multiset<std::string> gehalten_;
};

// The counter line "[3/120] NAME" before a file, and the window's word of it.
void ankuendigen(std::size_t i, std::size_t n, const std::filesystem::path& nef, const Optionen& optionen) {
  melde(optionen, fmt::format("[{}/{}] {}", i + 1, n, dateiname(nef)));
  if (!optionen.datei_beginnt) return;
  try {
    optionen.datei_beginnt(static_cast<int>(i + 1), static_cast<int>(n), dateiname(nef));
  } catch (...) {
  }
}

// A file's result goes to the front end and is counted.
void abschliessen(BatchErgebnis& ergebnis, const Optionen& optionen, std::size_t i, DateiErgebnis d) {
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
}

DateiErgebnis uebersprungen(const std::filesystem::path& nef, const std::filesystem::path& aus, const Optionen& optionen) {
  DateiErgebnis d;
  d.ausgang = Ausgang::uebersprungen;
  d.eingabe = nef;
  d.ausgabe = aus;
  d.zeile = T("pl_uebersprungen", fmt::arg("name", dateiname(nef)), fmt::arg("aus", dateiname(aus)));
  melde(optionen, d.zeile);
  return d;
}

}  // namespace

BatchErgebnis batch(const std::vector<std::string>& pfade, const std::filesystem::path& ziel_ordner,
                    const Optionen& optionen) {
  return _batch(pfade, ziel_ordner, optionen, 0);
}

BatchErgebnis _batch(const std::vector<std::string>& pfade, const std::filesystem::path& ziel_ordner,
                     const Optionen& optionen, std::size_t bahnen) {
  BatchErgebnis ergebnis;
  const std::vector<std::filesystem::path> dateien = dateien_sammeln(pfade, optionen, ergebnis);
  if (dateien.empty()) return ergebnis;
  ergebnis.meldungen.reserve(ergebnis.meldungen.size() + dateien.size());
  const std::string ziel_fehler = zielfehler(ziel_ordner);
  auto schon_aktuell = [&](const std::filesystem::path& nef, const std::filesystem::path& name) {
    return optionen.ueberspringen && aktuell(ziel_ordner / name, nef);
  };
  // File i when it will be developed (its decode may begin beside the file before), else empty.
  auto zu_entwickeln = [&](std::size_t i) {
    if (i >= dateien.size() || !ziel_fehler.empty() || schon_aktuell(dateien[i], ausgabe_name(dateien[i], optionen.hdr_modus)))
      return std::filesystem::path();
    return dateien[i];
  };
  Ausgabenamen namen;
  auto gestoppt = [&] { return optionen.stopp && optionen.stopp->load(); };
  const std::size_t budget = Flug::budget();
  std::vector<std::size_t> bedarf(dateien.size(), 0);
  if (bahnen == 0 && ziel_fehler.empty()) {
    bahnen = Flug::bahnen(dateien.size(), budget, [&] { return bedarf[0] = Flug::bedarf(dateien[0]); });
  }
  if (bahnen > 1) {
    // Several files in flight: each begins as soon as a lane and the memory allow, and its
    // name and whether it is skipped are decided then, in the batch's order.
    std::vector<std::filesystem::path> name_von(dateien.size());
    Flug flug(motor(), optionen, bahnen, budget,
              [&](std::size_t i) { ankuendigen(i, dateien.size(), dateien[i], optionen); });
    std::size_t naechster = 0;
    for (;;) {
      bool wartet = false;  // the next file may begin once a file in flight ends
      while (naechster < dateien.size() && !gestoppt()) {
        const std::filesystem::path& nef = dateien[naechster];
        const std::optional<std::filesystem::path> name = namen.fuer(nef, optionen.hdr_modus);
        if (!name) break;  // waits for the file in flight whose name it would take
        const std::size_t i = naechster;
        if (!ziel_fehler.empty()) {
          flug.eintragen(i, [&] { return gescheitert(nef, ziel_fehler, optionen); });
        } else if (schon_aktuell(nef, *name)) {
          flug.eintragen(i, [&] { return uebersprungen(nef, ziel_ordner / *name, optionen); });
        } else {
          if (bedarf[i] == 0) bedarf[i] = Flug::bedarf(nef);
          if (!flug.frei(bedarf[i])) {
            wartet = true;
            break;
          }
          flug.beginnen(i, nef, ziel_ordner, *name, bedarf[i]);
        }
        namen.halten(*name);
        name_von[i] = *name;
        ++naechster;
      }
      auto fertig = flug.weiter(wartet);
      if (!fertig) {
        if (wartet) continue;
        break;
      }
      auto& [i, d] = *fertig;
      namen.loslassen(name_von[i]);
      if (d.ausgang != Ausgang::fehlgeschlagen) namen.vergeben(name_von[i], dateien[i]);
      abschliessen(ergebnis, optionen, i, std::move(d));
    }
    if (naechster < dateien.size()) ergebnis.nicht_begonnen = static_cast<int>(dateien.size() - naechster);
    return ergebnis;
  }
  // One file finished while the next is decoded, and with the memory for a third, the file
  // after that decoded next.
  const bool voraus = ziel_fehler.empty() && dateien.size() > 2 &&
                      budget >= 3 * (bedarf[0] != 0 ? bedarf[0] : Flug::bedarf(dateien[0]));
  Reihe reihe(motor(), optionen, voraus);
  reihe.vorab(zu_entwickeln(0));
  for (std::size_t i = 0; i < dateien.size(); ++i) {
    if (gestoppt()) {
      ergebnis.nicht_begonnen = static_cast<int>(dateien.size() - i);
      break;
    }
    const std::filesystem::path& nef = dateien[i];
    ankuendigen(i, dateien.size(), nef, optionen);
    const std::filesystem::path name = *namen.fuer(nef, optionen.hdr_modus);
    DateiErgebnis d;
    if (!ziel_fehler.empty()) {
      d = gescheitert(nef, ziel_fehler, optionen);
      reihe.auslassen(nef, zu_entwickeln(i + 1));
    } else if (schon_aktuell(nef, name)) {
      d = uebersprungen(nef, ziel_ordner / name, optionen);
      reihe.auslassen(nef, zu_entwickeln(i + 1));
    } else {
      d = reihe.umwandeln(nef, ziel_ordner, name, zu_entwickeln(i + 1), zu_entwickeln(i + 2));
    }
    if (d.ausgang != Ausgang::fehlgeschlagen) namen.vergeben(name, nef);
    abschliessen(ergebnis, optionen, i, std::move(d));
  }
  return ergebnis;
}

}  // namespace quorvel
