#pragma once
// A converted file's result beside its raw's preview: both fitted to the pane, the result at
// 1:1 on a click (to judge sharpness), its line below, and for an Ultra HDR file where the gain
// map lifts the picture.

#include "app/vorschau.h"

#include <QImage>
#include <QScrollArea>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QToolButton;

namespace quorvel {

// A picture fitted to its area, or at 1:1 with scroll bars; a click switches, and the point
// clicked stays under the pointer.
class Bildflaeche : public QScrollArea {
  Q_OBJECT

 public:
  explicit Bildflaeche(QWidget* eltern = nullptr);
  void setzen(const QImage& bild);
  const QImage& bild() const { return bild_; }
  void eins_zu_eins(bool an, QPointF anteil = {0.5, 0.5});
  bool ist_eins_zu_eins() const { return eins_; }
  // Called when a click switched the scale.
  std::function<void(bool)> umgeschaltet;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* objekt, QEvent* e) override;

 private:
  void anzeigen();
  QLabel* flaeche_;
  QImage bild_;
  bool eins_ = false;
};

class Ergebnisansicht : public QWidget {
  Q_OBJECT

 public:
  explicit Ergebnisansicht(QWidget* eltern = nullptr);
  ~Ergebnisansicht() override;

  // The raw's preview (may be null) beside the output at ausgabe (UTF-8), loaded in the
  // background; zeile: the file's result line.
  void zeigen(const QImage& vorschau, const std::string& ausgabe, const QString& zeile);
  void texte_anwenden();

  // Whether the output has been loaded, and whether it carries a gain map (for tests).
  bool geladen() const { return geladen_; }
  bool hat_gainmap() const { return !gainmap_.isNull(); }
  Bildflaeche* ergebnis() const { return ergebnis_; }
  QCheckBox* gainmap_schalter() const { return schalter_gainmap_; }

 private:
  void ausgabe_da(unsigned auftrag, const QImage& bild, const QImage& gainmap);
  void ergebnis_anzeigen();

  Hintergrund lader_{1};
  std::shared_ptr<std::atomic<unsigned>> auftrag_ = std::make_shared<std::atomic<unsigned>>(0);
  bool geladen_ = false;
  QImage ausgabe_, gainmap_;
  QLabel* titel_raw_;
  QLabel* titel_ergebnis_;
  Bildflaeche* raw_;
  Bildflaeche* ergebnis_;
  QLabel* zeile_;
  QToolButton* knopf_eins_;
  QCheckBox* schalter_gainmap_;
};

}  // namespace quorvel
