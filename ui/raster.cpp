#include "ui/raster.h"

#include "app/vorschau.h"
#include "texte/texte.h"
#include "texte/utf8.h"
#include "ui/farben.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>

namespace quorvel {

namespace {

// What a tile keeps beside its name.
constexpr int ROLLE_BILD = Qt::UserRole;           // the preview as loaded; null: none (yet)
constexpr int ROLLE_ZUSTAND = Qt::UserRole + 1;    // Kachelzustand
constexpr int ROLLE_TEXT = Qt::UserRole + 2;       // the output's name or the failure's reason
constexpr int ROLLE_PFAD = Qt::UserRole + 3;       // the file, as the system writes paths
constexpr int ROLLE_GELADEN = Qt::UserRole + 4;    // true once its preview was looked for

// Previews are loaded once at this size; the tiles show them smaller where the window is.
constexpr int LADE_KANTE = 256;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

Vorschauraster::Vorschauraster(QWidget* eltern) : QListWidget(eltern) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setWrapping(true);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTextElideMode(Qt::ElideMiddle);
  setSpacing(4);
  // Two threads at low priority: the grid fills within seconds and a run beside it keeps the
  // cores.
  connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* kachel) {
    if (geoeffnet) geoeffnet(row(kachel));
  });
  kante_anpassen();
}

Vorschauraster::~Vorschauraster() {
  ++*auswahl_;
  lader_.leeren();
  lader_.warten();
}

void Vorschauraster::zeigen(const std::vector<std::string>& dateien) {
  const unsigned auswahl = ++*auswahl_;
  lader_.leeren();
  clear();
  geladen_ = 0;
  for (const auto& d : dateien) {
    auto* kachel = new QListWidgetItem(q(pfad_utf8(utf8_pfad(d).filename())), this);
    kachel->setData(ROLLE_PFAD, QDir::toNativeSeparators(q(d)));
    kachel->setData(ROLLE_ZUSTAND, static_cast<int>(Kachelzustand::wartet));
    kachel->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    kachel_zeichnen(kachel);
  }
  // One task a file, in the files' order, so that the first rows fill first. Each looks whether
  // its choice is still the current one before it reads anything.
  for (int i = 0; i < static_cast<int>(dateien.size()); ++i) {
    lader_.auftrag([this, zaehler = auswahl_, auswahl, i, pfad = dateien[static_cast<std::size_t>(i)]] {
      if (zaehler->load() != auswahl) return;
      const Vorschaubild v = quorvel::vorschau(pfad, LADE_KANTE);
      QImage bild;
      if (v.breite > 0)
        bild = QImage(v.rgb.data(), v.breite, v.hoehe, v.breite * 3, QImage::Format_RGB888).copy();
      QMetaObject::invokeMethod(this, [this, auswahl, i, bild] { vorschau_da(auswahl, i, bild); },
                                Qt::QueuedConnection);
    });
  }
}

void Vorschauraster::vorschau_da(unsigned auswahl, int index, const QImage& bild) {
  if (auswahl != auswahl_->load()) return;
  QListWidgetItem* kachel = item(index);
  if (!kachel) return;
  kachel->setData(ROLLE_BILD, bild);
  kachel->setData(ROLLE_GELADEN, true);
  ++geladen_;
  kachel_zeichnen(kachel);
}

void Vorschauraster::zuruecksetzen() {
  for (int i = 0; i < count(); ++i) zustand_setzen(i, Kachelzustand::wartet);
}

void Vorschauraster::zustand_setzen(int index, Kachelzustand zustand, const QString& text) {
  QListWidgetItem* kachel = item(index);
  if (!kachel) return;
  kachel->setData(ROLLE_ZUSTAND, static_cast<int>(zustand));
  kachel->setData(ROLLE_TEXT, text);
  kachel_zeichnen(kachel);
  if (zustand == Kachelzustand::laeuft) scrollToItem(kachel);
}

Kachelzustand Vorschauraster::zustand(int index) const {
  const QListWidgetItem* kachel = item(index);
  return kachel ? static_cast<Kachelzustand>(kachel->data(ROLLE_ZUSTAND).toInt()) : Kachelzustand::wartet;
}

QSize Vorschauraster::vorschaugroesse(int index) const {
  const QListWidgetItem* kachel = item(index);
  return kachel ? kachel->data(ROLLE_BILD).value<QImage>().size() : QSize();
}

QImage Vorschauraster::vorschau(int index) const {
  const QListWidgetItem* kachel = item(index);
  return kachel ? kachel->data(ROLLE_BILD).value<QImage>() : QImage();
}

QImage Vorschauraster::kachelbild(int index) const {
  const QListWidgetItem* kachel = item(index);
  return kachel ? kachel->icon().pixmap(iconSize()).toImage() : QImage();
}

void Vorschauraster::texte_anwenden() {
  for (int i = 0; i < count(); ++i) kachel_zeichnen(item(i));
}

// The tile's picture: the preview fitted and centred (a grey field while it loads or where the
// file has none), a red frame round a failed file, the state's mark in the lower right corner;
// its text and tooltip as the state says.
void Vorschauraster::kachel_zeichnen(QListWidgetItem* kachel) {
  const auto zustand = static_cast<Kachelzustand>(kachel->data(ROLLE_ZUSTAND).toInt());
  const QImage bild = kachel->data(ROLLE_BILD).value<QImage>();
  const bool geladen = kachel->data(ROLLE_GELADEN).toBool();

  QPixmap flaeche(kante_, kante_);
  flaeche.fill(Qt::transparent);
  {
    QPainter p(&flaeche);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!bild.isNull()) {
      const QImage klein = bild.scaled(kante_, kante_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      p.drawImage((kante_ - klein.width()) / 2, (kante_ - klein.height()) / 2, klein);
    } else {
      const int h = kante_ * 2 / 3;
      const QRect feld(0, (kante_ - h) / 2, kante_, h);
      p.fillRect(feld, QColor(0x80, 0x86, 0x8b));
      p.setPen(QColor(0xf1, 0xf3, 0xf4));
      p.drawText(feld, Qt::AlignCenter, QFileInfo(kachel->text()).suffix().toUpper());
    }
    if (zustand == Kachelzustand::fehlgeschlagen) {
      p.setPen(QPen(FEHLER_ROT, 4));
      p.drawRect(flaeche.rect().adjusted(2, 2, -2, -2));
    }
    QStyle::StandardPixmap zeichen = QStyle::SP_CustomBase;
    switch (zustand) {
      case Kachelzustand::laeuft: zeichen = QStyle::SP_MediaPlay; break;
      case Kachelzustand::konvertiert: zeichen = QStyle::SP_DialogApplyButton; break;
      case Kachelzustand::fehlgeschlagen: zeichen = QStyle::SP_MessageBoxCritical; break;
      case Kachelzustand::uebersprungen: zeichen = QStyle::SP_MediaSkipForward; break;
      case Kachelzustand::nicht_konvertiert: zeichen = QStyle::SP_MediaStop; break;
      case Kachelzustand::wartet: break;
    }
    if (zeichen != QStyle::SP_CustomBase) {
      const int g = std::max(16, kante_ / 6);
      const QRect ecke(kante_ - g - 4, kante_ - g - 4, g, g);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, 230));
      p.drawEllipse(ecke.adjusted(-3, -3, 3, 3));
      style()->standardIcon(zeichen).paint(&p, ecke);
    }
  }
  kachel->setIcon(QIcon(flaeche));

  QString zeile;
  switch (zustand) {
    case Kachelzustand::wartet:
      zeile = q(T(geladen && bild.isNull() ? "kachel_keine_vorschau" : "kachel_wartet"));
      break;
    case Kachelzustand::laeuft: zeile = q(T("kachel_laeuft")); break;
    case Kachelzustand::konvertiert:
      zeile = q(T("kachel_konvertiert", fmt::arg("name", kachel->data(ROLLE_TEXT).toString().toStdString())));
      break;
    case Kachelzustand::fehlgeschlagen:
      zeile = q(T("kachel_fehlgeschlagen", fmt::arg("grund", kachel->data(ROLLE_TEXT).toString().toStdString())));
      break;
    case Kachelzustand::uebersprungen: zeile = q(T("liste_uebersprungen")); break;
    case Kachelzustand::nicht_konvertiert: zeile = q(T("kachel_nicht_konvertiert")); break;
  }
  kachel->setToolTip(kachel->data(ROLLE_PFAD).toString() + "\n" + zeile);
  if (zustand == Kachelzustand::fehlgeschlagen) kachel->setForeground(FEHLER_ROT);
  else if (zustand == Kachelzustand::uebersprungen || zustand == Kachelzustand::nicht_konvertiert)
    kachel->setForeground(gedaempft(palette()));
  else kachel->setForeground(palette().color(QPalette::Text));
}

// The tiles as large as two rows allow (at least 64, at most 160 pixels), so that the smallest
// window still shows two rows.
void Vorschauraster::kante_anpassen() {
  const int zeile = fontMetrics().height();
  const int frei = viewport()->height() / 2 - zeile - 4 * spacing() - 8;
  const int kante = std::clamp(frei, 64, 160);
  if (std::abs(kante - kante_) < 8 && iconSize().width() == kante_) return;
  kante_ = kante;
  setIconSize(QSize(kante_, kante_));
  setGridSize(QSize(kante_ + 24, kante_ + zeile + 12));
  for (int i = 0; i < count(); ++i) kachel_zeichnen(item(i));
}

void Vorschauraster::resizeEvent(QResizeEvent* e) {
  QListWidget::resizeEvent(e);
  kante_anpassen();
}

}  // namespace quorvel
