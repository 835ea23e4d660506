// quorvel: develops Nikon raw files into JPEGs for a 4K screen, from the command line or in a
// window.

#include "app/kommandozeile.h"
#include "app/konvertieren.h"
#include "app/plattform.h"
#include "texte/texte.h"
#include "ui/fenster.h"
#include "ui/selbsttest.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

int main(int argc, char** argv) {
  using namespace quorvel;
  speicher_einrichten(argv);
  abbruch_behandeln();
  konsole_einrichten();
  std::vector<std::string> argumente = argumente_utf8(argc, argv);

  for (const auto& a : argumente)
    if (a == "--selbsttest") return selbsttest();

  argumente = sprache_waehlen(std::move(argumente));
  Kommandozeile k;
  try {
    k = kommandozeile_lesen(argumente);
  } catch (const Aufruffehler& e) {
    std::cerr << nutzung() << "\n" << T("cli_fehler", fmt::arg("e", std::string(e.what())))
              << std::endl;
    return 2;
  }
  if (k.hilfe) {
    std::cout << hilfe_text();
    return 0;
  }
  if (k.version) {
    std::cout << version_text() << std::endl;
    return 0;
  }

#if defined(QUORVEL_FENSTERPROGRAMM)
  // The window program (quorvel.exe) is given files by "Open with", a drop on its icon or a
  // file association: it opens the window with them chosen; quorvel.com converts them.
  const bool fenster = true;
#else
  // Without files the window; with --fenster the window with them chosen (the desktop's "Open
  // with"), otherwise they are converted here.
  const bool fenster = k.fenster || k.dateien.empty();
#endif
  if (fenster) {
    bool laeuft_noch = false;
    const int status = gui(argc, argv, laeuft_noch, k.dateien);
    if (laeuft_noch) {
      // The window was closed during a run: end now, without waiting for the file under way,
      // but never in the middle of writing an output file.
      std::lock_guard<std::mutex> sperre(schreib_sperre());
      std::fflush(stdout);
      std::cout.flush();
      std::_Exit(0);
    }
    return status;
  }

  const BatchErgebnis ergebnis = batch(k.dateien, k.ziel, k.optionen);
  for (const auto& meldung : ergebnis.meldungen) std::cout << meldung << "\n";
  if (!ergebnis.meldungen.empty()) std::cout << zusammenfassung(ergebnis, k.ziel) << "\n";
  std::cout.flush();
  // With --fehlerstatus an argument that was no raw file counts as a failure too.
  return k.fehlerstatus && (ergebnis.fehler > 0 || ergebnis.nicht_raw > 0) ? 1 : 0;
}
