#pragma once
// The main window: choose NEF files or a folder, the target and the options, convert in the
// background with a live log, switch between German and English at any time.

#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace quorvel {

class Hauptfenster : public QWidget {
  Q_OBJECT

 public:
  Hauptfenster();

  // Handlers bound to the controls.
  void waehlen();         // multi-file dialog
  void ordner_waehlen();  // folder dialog
  void ziel_waehlen();    // target folder dialog
  void start();
  void umschalten();
  void sprache_anwenden();
  void log(const QString& text);

  // What the dialogs hand over, also callable without them.
  void dateien_uebernehmen(const QStringList& gewaehlt);
  void ordner_uebernehmen(const QString& ordner);

  // True while a background run is under way.
  bool laeuft() const { return *laeuft_; }
  const std::vector<std::string>& dateien() const { return dateien_; }

 private:
  void auswahl_anzeigen();

  std::vector<std::string> dateien_;
  std::string modus_ = "keine";  // "keine", "n" or "ordner"
  std::size_t anzahl_ = 0;
  std::shared_ptr<std::atomic<bool>> laeuft_ = std::make_shared<std::atomic<bool>>(false);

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
  QLabel* lbl_schaerfe_;
  QSlider* v_schaerfe_;
  QCheckBox* v_exif_;
  QPushButton* btn_start_;
  QPlainTextEdit* log_;
};

// The raw files directly inside ordner (".nef"/".nrw" in any case), full paths sorted by their
// character codes.
std::vector<std::string> raw_dateien_im_ordner(const std::string& ordner);

// Opens the main window and runs the event loop until it is closed. Returns 0, or 1 without a
// display (after saying so). Sets laeuft_noch when a background run was still under way.
int gui(int argc, char** argv, bool& laeuft_noch);

}  // namespace quorvel
