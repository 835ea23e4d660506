#pragma once
// The main window: choose NEF files or a folder (or drop them onto it), the target and the
// options, convert in the background with a live log and a progress bar, stop a run, open the
// target, switch between German and English at any time.

#include "app/konvertieren.h"

#include <QMessageBox>
#include <QPointer>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QResizeEvent;
class QSlider;
class QSplitter;
class QTabWidget;
class QTranslator;
class QVBoxLayout;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;

namespace quorvel {

struct BatchErgebnis;
class Ergebnisansicht;
class Laufanzeige;
class Vorschauraster;

class Hauptfenster : public QWidget {
  Q_OBJECT

 public:
  Hauptfenster();
  // Waits for a worker that is still running (the program itself never gets here during a
  // run: it ends at once when the window is closed then).
  ~Hauptfenster() override;

  // Handlers bound to the controls.
  void waehlen();         // multi-file dialog
  void ordner_waehlen();  // folder dialog
  void ziel_waehlen();    // target folder dialog
  void start();
  void stoppen();         // no further file is begun; the one under way is finished
  void ziel_oeffnen();    // the target folder in the system's file manager
  void umschalten();
  void sprache_anwenden();
  void log(const QString& text);

  // What the dialogs and drops hand over, also callable without them.
  void dateien_uebernehmen(const QStringList& gewaehlt);
  void ordner_uebernehmen(const QString& ordner);
  // Dropped local paths: a folder alone as with the folder button, otherwise the raw files
  // among them as with the file button.
  void ablegen(const QStringList& pfade);

  // True while a background run is under way.
  bool laeuft() const { return *laeuft_; }
  const std::vector<std::string>& dateien() const { return dateien_; }
  // The target folder the entry names: a leading "~" is the home folder; empty when blank.
  std::filesystem::path ziel() const;

  // The question asked when the window is closed during a run, while it is open.
  QMessageBox* frage_schliessen() const { return frage_; }
  // Opens a folder in the system's file manager, or a picture in its viewer; false when it
  // cannot. The desktop's own unless a test puts its own here.
  std::function<bool(const QString&)> ordner_zeigen;
  std::function<bool(const QString&)> datei_zeigen;

  // A double click on a tile: a converted file's picture opens, a failed file's reason shows.
  void kachel_geoeffnet(int index);
  // A tile chosen: a converted file's result beside the grid; nothing beside it otherwise.
  void kachel_gewaehlt(int index);

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* objekt, QEvent* e) override;

 private:
  void kopf_bauen(QVBoxLayout* aussen);
  void dateizeile_bauen(QGridLayout* g);
  void zielzeile_bauen(QGridLayout* g);
  void modus_zeilen_bauen(QGridLayout* g);
  void regler_zeilen_bauen(QGridLayout* g);
  void startzeile_bauen(QGridLayout* g);
  void logzeile_bauen(QGridLayout* g);
  void auswahl_anzeigen();
  void liste_fuellen();
  void neue_auswahl();
  void werte_anzeigen();
  void datei_beginnt(int nummer, int gesamt, const QString& name);
  void datei_fertig(int nummer, const DateiErgebnis& ergebnis);
  void lauf_beendet(const BatchErgebnis& ergebnis);
  void qt_texte_laden();
  void bedienung_sperren(bool gesperrt);
  void titel_zeigen();
  void listeneintrag_zeigen(int index);
  void oeffnen_pruefen();

  std::vector<std::string> dateien_;
  std::string modus_ = "keine";  // "keine", "n" or "ordner"
  std::size_t anzahl_ = 0;
  QString letzter_ordner_;       // where the file and folder dialogs open
  std::filesystem::path letztes_ziel_;  // the last run's target, as its summary names it
  std::shared_ptr<std::atomic<bool>> laeuft_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stopp_;
  std::jthread arbeiter_;
  std::vector<std::string> lauf_dateien_;  // the files of the run under way
  std::map<int, DateiErgebnis> ergebnisse_;  // the last run's finished files by their place
  int nicht_begonnen_ab_ = -1;               // the first file a stop left out; -1: none
  bool nach_lauf_schliessen_ = false;  // Yes was said to closing: the window closes at the run's end
  QPointer<QMessageBox> frage_;        // the close question while it is open
  QTranslator* qt_texte_ = nullptr;  // Qt's own texts in German, while the window is German

  QPushButton* btn_sprache_;
  QPushButton* btn_nef_;
  QPushButton* btn_ordner_;
  QLabel* lbl_dateien_;
  QLabel* lbl_ziel_;
  QLineEdit* v_ziel_;
  QPushButton* btn_ziel_;
  QLabel* lbl_hdr_;
  QRadioButton* rb_brillant_;
  QRadioButton* rb_ultrahdr_;
  QRadioButton* rb_neutral_;
  QButtonGroup* v_hdr_;
  QLabel* lbl_groesse_;
  QRadioButton* rb_tv_;
  QRadioButton* rb_kante_;
  QRadioButton* rb_original_;
  QButtonGroup* v_groesse_;
  QLabel* lbl_q_;
  QSlider* v_q_;
  QLabel* wert_q_;
  QLabel* lbl_schaerfe_;
  QSlider* v_schaerfe_;
  QLabel* wert_schaerfe_;
  QCheckBox* v_exif_;
  QCheckBox* v_objektiv_;
  QCheckBox* v_ueberspringen_;
  QPushButton* btn_start_;
  QPushButton* btn_stopp_;
  QPushButton* btn_oeffnen_;
  QProgressBar* fortschritt_;
  Laufanzeige* anzeige_;
  QTabWidget* ansichten_;  // the photographs, the list and the log, one at a time
  QSplitter* bilder_;  // the grid, and beside it the result of the file chosen in it
  Vorschauraster* raster_;
  Ergebnisansicht* ergebnis_;
  QListWidget* liste_;  // the chosen files, and after a run what became of each
  QPlainTextEdit* log_;
};

// Qt's file dialog writes its history and last folder into the user's Qt settings when it
// closes (QtProject.conf, on Windows the registry), settings that other Qt programs share. The
// program keeps none: while one of its dialogs is open, this keeps what those settings held and
// puts it back afterwards (no file where there was none). The window keeps the dialogs' last
// folder for the run only.
class DialogSpuren {
 public:
  DialogSpuren();
  ~DialogSpuren();
  DialogSpuren(const DialogSpuren&) = delete;
  DialogSpuren& operator=(const DialogSpuren&) = delete;

 private:
  QList<std::pair<QString, QVariant>> werte_;
};

// Opens the main window, with dateien chosen as if dropped onto it, and runs the event loop
// until it is closed. Returns 0, or 1 without a display (after saying so). Sets laeuft_noch
// when a background run was still under way.
int gui(int argc, char** argv, bool& laeuft_noch, const std::vector<std::string>& dateien = {});

}  // namespace quorvel
