/*
 * Shows a raw's preview beside the converted output, which a job on lader_ loads. Each zeigen call
 * takes a new number from the counter auftrag_; the job checks it before loading and ausgabe_da
 * checks it again on delivery, so a result overtaken by a newer call is dropped. The pictures stay
 * in ausgabe_ and gainmap_, and the shown picture is built from them afresh when the overlay is
 * switched. A click and the 1:1 button both change the scale and keep each other in step.
 */
#include "ui/ergebnis.h"

#include "app/vorschau.h"
#include "texte/texte.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

namespace quorvel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The picture as a QImage that takes its samples over, without a copy (a 45 MP output is
// 135 MB): they go with the last QImage that shares them.
QImage als_qimage(Vorschaubild&& v) {
  if (v.breite <= 0) return {};
  // The vector moves to the heap so that its samples outlive v; the cleanup function below deletes
  // it.
  auto* daten = new std::vector<std::uint8_t>(std::move(v.rgb));
  // The row length is given because the rows are packed: QImage would otherwise expect rows padded
  // to 4 bytes, 16 instead of 15 at width 5.
  return QImage(
      daten->data(), v.breite, v.hoehe, v.breite * 3, QImage::Format_RGB888,
      [](void* d) { delete static_cast<std::vector<std::uint8_t>*>(d); }, daten);
}

// The picture with the gain map laid over it in false colour: the more the gain map lifts a
// pixel on an HDR screen, the more it glows orange; untouched pixels keep their own colour.
QImage mit_gainmap(const QImage& bild, const QImage& gainmap) {
  const QImage karte = gainmap.scaled(bild.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_Grayscale8);
  // May still share its pixels with bild; the non-const scanLine detaches it, so the caller's
  // picture stays unmarked.
  QImage aus = bild.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < aus.height(); ++y) {
    uchar* z = aus.scanLine(y);
    const uchar* g = karte.constScanLine(y);
    for (int x = 0; x < aus.width(); ++x) {
      // A full 255 gives 765 / 4 = 191, which turns black into (191, 104, 0); 0 leaves the pixel
      // as it was.
      const int a = g[x] * 3 / 4;  // at most three quarters of the colour
      z[3 * x + 0] = static_cast<uchar>((z[3 * x + 0] * (255 - a) + 255 * a) / 255);
      z[3 * x + 1] = static_cast<uchar>((z[3 * x + 1] * (255 - a) + 140 * a) / 255);
      z[3 * x + 2] = static_cast<uchar>((z[3 * x + 2] * (255 - a)) / 255);
    }
  }
  return aus;
}

}  // namespace

Bildflaeche::Bildflaeche(QWidget* eltern) : QScrollArea(eltern) {
  flaeche_ = new QLabel;
  flaeche_->setAlignment(Qt::AlignCenter);
  flaeche_->installEventFilter(this);
  setWidget(flaeche_);
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::NoFrame);
  setMinimumSize(120, 90);
}

void Bildflaeche::setzen(const QImage& bild) {
  bild_ = bild;
  anzeigen();
}

// Brings the point at anteil to the middle of the viewport: share 0.25 of 6000 pixels in an 800
// wide viewport scrolls to 1500 - 400 = 1100. The label must have its new size first, as the bars'
// ranges follow it; they also clamp values past the edge.
void Bildflaeche::eins_zu_eins(bool an, QPointF anteil) {
  eins_ = an;
  anzeigen();
  if (an) {
    horizontalScrollBar()->setValue(static_cast<int>(anteil.x() * flaeche_->width() - viewport()->width() / 2.0));
    verticalScrollBar()->setValue(static_cast<int>(anteil.y() * flaeche_->height() - viewport()->height() / 2.0));
  }
}

void Bildflaeche::anzeigen() {
  if (bild_.isNull()) {
    flaeche_->setPixmap(QPixmap());
    flaeche_->resize(viewport()->size());
    return;
  }
  if (eins_) {
    flaeche_->setPixmap(QPixmap::fromImage(bild_));
    flaeche_->resize(bild_.size());
    setCursor(Qt::ArrowCursor);
  } else {
    // The label fills the whole viewport and centres the picture, so eventFilter has to subtract
    // the empty margins.
    const QSize platz = viewport()->size();
    flaeche_->setPixmap(QPixmap::fromImage(bild_.scaled(platz, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    flaeche_->resize(platz);
  }
}

void Bildflaeche::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  // At 1:1 the label's size depends on the picture alone, so only the fitted view is scaled again.
  if (!eins_) anzeigen();
}

bool Bildflaeche::eventFilter(QObject* objekt, QEvent* e) {
  if (objekt == flaeche_ && e->type() == QEvent::MouseButtonRelease && !bild_.isNull() && umgeschaltet) {
    const auto* m = static_cast<QMouseEvent*>(e);
    // Where the click fell on the picture, as a share of its width and height.
    QPointF anteil(0.5, 0.5);
    if (!eins_) {
      const QSize gezeigt = bild_.size().scaled(flaeche_->size(), Qt::KeepAspectRatio);
      const QPointF ecke((flaeche_->width() - gezeigt.width()) / 2.0, (flaeche_->height() - gezeigt.height()) / 2.0);
      // A 6000x3000 picture in an 800x600 label shows as 800x400 with its corner at y 100, so a
      // click at y 200 gives 0.25. Clicks in the margins clamp to the nearest edge.
      anteil = QPointF(std::clamp((m->position().x() - ecke.x()) / gezeigt.width(), 0.0, 1.0),
                       std::clamp((m->position().y() - ecke.y()) / gezeigt.height(), 0.0, 1.0));
    }
    // Switch before reporting: the callback checks the button, whose handler then finds the scale
    // already set and does not scroll back to the centre.
    eins_zu_eins(!eins_, anteil);
    umgeschaltet(eins_);
    return true;
  }
  // QScrollArea follows its widget's resizing through this filter to update the scroll bars.
  return QScrollArea::eventFilter(objekt, e);
}

Ergebnisansicht::Ergebnisansicht(QWidget* eltern) : QWidget(eltern) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(4, 4, 4, 4);
  titel_raw_ = new QLabel(this);
  titel_ergebnis_ = new QLabel(this);
  raw_ = new Bildflaeche(this);
  raw_->setObjectName("raw_bild");
  ergebnis_ = new Bildflaeche(this);
  ergebnis_->setObjectName("ergebnis_bild");
  zeile_ = new QLabel(this);
  zeile_->setObjectName("ergebnis_zeile");
  zeile_->setWordWrap(true);
  zeile_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  knopf_eins_ = new QToolButton(this);
  knopf_eins_->setObjectName("knopf_eins");
  knopf_eins_->setText("1:1");
  knopf_eins_->setCheckable(true);
  schalter_gainmap_ = new QCheckBox(this);
  schalter_gainmap_->setObjectName("chk_gainmap");
  schalter_gainmap_->setVisible(false);
  auto* knoepfe = new QHBoxLayout;
  knoepfe->addWidget(knopf_eins_);
  knoepfe->addWidget(schalter_gainmap_);
  knoepfe->addStretch(1);
  g->addWidget(titel_raw_, 0, 0);
  g->addWidget(titel_ergebnis_, 0, 1);
  g->addWidget(raw_, 1, 0);
  g->addWidget(ergebnis_, 1, 1);
  g->addWidget(zeile_, 2, 0, 1, 2);
  g->addLayout(knoepfe, 3, 0, 1, 2);
  g->setRowStretch(1, 1);
  g->setColumnStretch(0, 1);
  g->setColumnStretch(1, 1);

  connect(knopf_eins_, &QToolButton::toggled, this, [this](bool an) {
    if (an != ergebnis_->ist_eins_zu_eins()) ergebnis_->eins_zu_eins(an);
  });
  // Only the result gets a callback; without one, clicks on raw_ change nothing.
  ergebnis_->umgeschaltet = [this](bool an) { knopf_eins_->setChecked(an); };
  connect(schalter_gainmap_, &QCheckBox::toggled, this, [this] { ergebnis_anzeigen(); });
  texte_anwenden();
}

Ergebnisansicht::~Ergebnisansicht() {
  // The job uses this, so it has to be finished before the members go; the raised number lets one
  // that has not begun loading return early.
  ++*auftrag_;
  lader_.leeren();
  lader_.warten();
}

void Ergebnisansicht::texte_anwenden() {
  titel_raw_->setText(q(T("ergebnis_raw")));
  titel_ergebnis_->setText(q(T("ergebnis_jpeg")));
  schalter_gainmap_->setText(q(T("ergebnis_gainmap")));
  knopf_eins_->setToolTip(q(T("ergebnis_eins")));
}

void Ergebnisansicht::zeigen(const QImage& vorschau, const std::string& ausgabe, const QString& zeile) {
  const unsigned auftrag = ++*auftrag_;
  lader_.leeren();
  geladen_ = false;
  // Cleared before the switches are reset, because unchecking the overlay calls ergebnis_anzeigen,
  // which would bring back the previous picture.
  ausgabe_ = gainmap_ = QImage();
  raw_->setzen(vorschau);
  ergebnis_->setzen(QImage());
  knopf_eins_->setChecked(false);
  schalter_gainmap_->setChecked(false);
  schalter_gainmap_->setVisible(false);
  zeile_->setText(zeile);
  lader_.auftrag([this, zaehler = auftrag_, auftrag, ausgabe] {
    if (zaehler->load() != auftrag) return;
    Ausgabebild a = ausgabe_laden(ausgabe);
    // Hands the images to the thread that owns the widgets; the job itself touches none of them.
    QMetaObject::invokeMethod(
        this,
        [this, auftrag, bild = als_qimage(std::move(a.bild)), karte = als_qimage(std::move(a.gainmap))] {
          ausgabe_da(auftrag, bild, karte);
        },
        Qt::QueuedConnection);
  });
}

void Ergebnisansicht::ausgabe_da(unsigned auftrag, const QImage& bild, const QImage& gainmap) {
  if (auftrag != auftrag_->load()) return;
  ausgabe_ = bild;
  gainmap_ = gainmap;
  // Set even when bild is null, so it marks the end of loading, not its success.
  geladen_ = true;
  schalter_gainmap_->setVisible(!gainmap_.isNull());
  ergebnis_anzeigen();
}

void Ergebnisansicht::ergebnis_anzeigen() {
  // The same place in view when the overlay is switched at 1:1.
  const int x = ergebnis_->horizontalScrollBar()->value(), y = ergebnis_->verticalScrollBar()->value();
  ergebnis_->setzen(schalter_gainmap_->isChecked() && !gainmap_.isNull() ? mit_gainmap(ausgabe_, gainmap_) : ausgabe_);
  ergebnis_->horizontalScrollBar()->setValue(x);
  ergebnis_->verticalScrollBar()->setValue(y);
}

}  // namespace quorvel
