/*
 * Collects the program's folder, raw decoder version and lens data into one report string and
 * sends that same string to each output. The decoder query runs inside a wrapper that turns an
 * exception into text, so a broken decoder still yields a full report. The exit status rests on
 * the decoder text alone: a refused file write does not change it.
 */
#include "ui/selbsttest.h"

#include "app/plattform.h"
#include "app/konvertieren.h"
#include "texte/texte.h"
#include "texte/utf8.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <fstream>
#include <iostream>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#endif

namespace quorvel {

namespace {

std::string typname(const std::type_info& typ) {
#if defined(__GNUG__)
  int status = 0;
  // __cxa_demangle allocates the name with malloc, so the deleter must be free and not delete. The
  // return copies the text before the buffer is released.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typ.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && name) return name.get();
#endif
  return typ.name();
}

void box_zeigen(const std::string& bericht) {
  // QApplication refers to argc and argv for its whole lifetime, so they are declared before it
  // and destroyed after it.
  int argc = 1;
  char name[] = "quorvel";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QWidget versteckt;  // owner of the box only; never shown
  QMessageBox::information(&versteckt, "Selbsttest", QString::fromStdString(bericht));
}

}  // namespace

std::string selbsttest_bericht(const std::filesystem::path& programm_ordner,
                               const std::string& decoder, const std::string& objektivdaten) {
  return "Velmarsk QUORVEL " + std::string(PRODUKT_VERSION) + "\n" +
         "  Programmordner: " + pfad_utf8(programm_ordner) + "\n" +
         "  LibRaw        : " + decoder + "\n" +
         "  Objektivdaten : " + objektivdaten;
}

std::string decoder_text(const std::function<std::string()>& version_holen) {
  try {
    return version_holen();
  } catch (const std::exception& e) {
    // typeid on the reference gives the thrown object's dynamic type, so a std::runtime_error is
    // not reported as std::exception.
    return "NICHT VERFUEGBAR (" + typname(typeid(e)) + ")";
  } catch (...) {
    return "NICHT VERFUEGBAR (unbekannt)";
  }
}

bool selbsttest_datei_schreiben(const std::filesystem::path& ordner, const std::string& bericht) {
  // Text mode writes CR LF on Windows and LF elsewhere, as text files are on the platform.
  std::ofstream datei(ordner / "selbsttest.txt", std::ios::out | std::ios::trunc);
  if (!datei) return false;
  datei << bericht << '\n';
  // Closing flushes the buffer; a write error such as a full disk may show only in the fail() that
  // follows.
  datei.close();
  return !datei.fail();
}

int selbsttest() {
  const std::string decoder = decoder_text([] { return decoder_version(); });
  const std::filesystem::path ordner = programm_ordner();
  const std::string bericht = selbsttest_bericht(ordner, decoder, objektivdaten_text());
  std::cout << bericht << std::endl;
  // Beside the program where it is the user's; not into a folder the package manager owns.
  if (!ordner.empty() && !vom_system_verwaltet(ordner)) selbsttest_datei_schreiben(ordner, bericht);
  if (anzeige_vorhanden(true)) box_zeigen(bericht);
  // Both failure texts of decoder_text contain this word, so changing them there means changing
  // the search here.
  return decoder.find("NICHT") == std::string::npos ? 0 : 1;
}

}  // namespace quorvel
