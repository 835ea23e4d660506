#pragma once
// The chosen files as a grid of their photographs: each tile the camera's preview (a grey tile
// where a file has none), the file's name, and what the run made of it.

#include "app/vorschau.h"

#include <QImage>
#include <QListWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

enum class Kachelzustand { wartet, laeuft, konvertiert, fehlgeschlagen, uebersprungen, nicht_konvertiert };

class Vorschauraster : public QListWidget {
  Q_OBJECT

 public:
  explicit Vorschauraster(QWidget* eltern = nullptr);
  // Stops the loading and waits for the previews under way.
  ~Vorschauraster() override;

  // A tile for each file at once, every one waiting; the previews follow from the background,
  // in the files' order. A new choice drops what is left of the loading for the one before.
  void zeigen(const std::vector<std::string>& dateien);
  // Every tile back to waiting (a new run of the same files), the previews kept.
  void zuruecksetzen();
  // A tile's state; text: the output's name when converted, the reason when failed.
  void zustand_setzen(int index, Kachelzustand zustand, const QString& text = {});
  Kachelzustand zustand(int index) const;
  // The tooltips in the current language.
  void texte_anwenden();

  // Previews looked for so far (found or not), and the size of tile index's preview as loaded
  // (empty where the file has none, or while it loads).
  int geladen() const { return geladen_; }
  QSize vorschaugroesse(int index) const;
  QImage vorschau(int index) const;
  // The tile's picture as shown, preview and state mark (for tests and the window's own use).
  QImage kachelbild(int index) const;
  int kante() const { return kante_; }

  // A double click on a tile: its index.
  std::function<void(int)> geoeffnet;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void vorschau_da(unsigned auswahl, int index, const QImage& bild);
  void kachel_zeichnen(QListWidgetItem* kachel);
  void kante_anpassen();

  Hintergrund lader_{2};
  // The number of the current choice; loads for an earlier one are dropped.
  std::shared_ptr<std::atomic<unsigned>> auswahl_ = std::make_shared<std::atomic<unsigned>>(0);
  int kante_ = 128;
  int geladen_ = 0;
};

}  // namespace quorvel
