#include "ui/fenster.h"

#include "app/kommandozeile.h"
#include "app/konvertieren.h"
#include "app/plattform.h"
#include "texte/texte.h"
#include "texte/utf8.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

namespace quorvel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Sliders carry integers: quality in hundredths (90.00…100.00), sharpening in thousandths
// (0.000…0.600), so that both move continuously.
constexpr int Q_SCHRITTE = 100;
constexpr int SCHAERFE_SCHRITTE = 1000;

int zeichen_breite(const QWidget* w, int zeichen) {
  return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * zeichen +
         2 * w->style()->pixelMetric(QStyle::PM_ButtonMargin);
}

}  // namespace

std::vector<std::string> raw_dateien_im_ordner(const std::string& ordner) {
  std::vector<std::string> gefunden;
  std::error_code fehler;
  for (const auto& eintrag : std::filesystem::directory_iterator(utf8_pfad(ordner), fehler)) {
    std::error_code egal;
    if (eintrag.is_directory(egal)) continue;
    if (ist_raw(eintrag.path())) gefunden.push_back(pfad_utf8(eintrag.path()));
  }
  std::sort(gefunden.begin(), gefunden.end());  // by character codes
  return gefunden;
}

Hauptfenster::Hauptfenster() {
  resize(760, 580);
  auto* aussen = new QVBoxLayout(this);
  aussen->setContentsMargins(0, 0, 0, 0);
  aussen->setSpacing(0);

  auto* kopf = new QHBoxLayout;
  kopf->setContentsMargins(10, 6, 10, 0);
  kopf->addStretch(1);
  btn_sprache_ = new QPushButton(this);
  btn_sprache_->setObjectName("btn_sprache");
  btn_sprache_->setFixedWidth(zeichen_breite(btn_sprache_, 4));
  kopf->addWidget(btn_sprache_);
  aussen->addLayout(kopf);

  auto* koerper = new QGridLayout;
  koerper->setContentsMargins(10, 10, 10, 10);
  koerper->setHorizontalSpacing(8);
  koerper->setVerticalSpacing(6);
  aussen->addLayout(koerper, 1);
  koerper->setColumnStretch(2, 1);
  koerper->setRowStretch(8, 1);
  const auto links = Qt::AlignLeft | Qt::AlignVCenter;

  auto knopf = [this](const char* name) {
    auto* b = new QPushButton(this);
    b->setObjectName(name);
    return b;
  };
  auto etikett = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    return l;
  };
  auto radio = [this](const char* name, QButtonGroup* gruppe) {
    auto* r = new QRadioButton(this);
    r->setObjectName(name);
    gruppe->addButton(r);
    return r;
  };

  // Row 0: the choice of files.
  btn_nef_ = knopf("btn_nef");
  btn_ordner_ = knopf("btn_ordner");
  lbl_dateien_ = etikett("lbl_dateien");
  koerper->addWidget(btn_nef_, 0, 0, links);
  koerper->addWidget(btn_ordner_, 0, 1, links);
  koerper->addWidget(lbl_dateien_, 0, 2, 1, 2, links);

  // Row 1: the target folder.
  lbl_ziel_ = etikett("lbl_ziel");
  v_ziel_ = new QLineEdit(q(pfad_utf8(standard_ziel())), this);
  v_ziel_->setObjectName("v_ziel");
  v_ziel_->setMinimumWidth(v_ziel_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 52);
  btn_ziel_ = knopf("btn_ziel");
  btn_ziel_->setText(QString::fromUtf8("…"));
  btn_ziel_->setFixedWidth(zeichen_breite(btn_ziel_, 3));
  koerper->addWidget(lbl_ziel_, 1, 0, links);
  koerper->addWidget(v_ziel_, 1, 1, 1, 2);
  koerper->addWidget(btn_ziel_, 1, 3, links);

  // Rows 2 and 3: treatment and size.
  v_hdr_ = new QButtonGroup(this);
  lbl_hdr_ = etikett("lbl_hdr");
  rb_brillant_ = radio("rb_brillant", v_hdr_);
  rb_ultrahdr_ = radio("rb_ultrahdr", v_hdr_);
  rb_neutral_ = radio("rb_neutral", v_hdr_);
  rb_brillant_->setChecked(true);
  koerper->addWidget(lbl_hdr_, 2, 0, links);
  koerper->addWidget(rb_brillant_, 2, 1, links);
  koerper->addWidget(rb_ultrahdr_, 2, 2, links);
  koerper->addWidget(rb_neutral_, 2, 3, links);

  v_groesse_ = new QButtonGroup(this);
  lbl_groesse_ = etikett("lbl_groesse");
  rb_tv_ = radio("rb_tv", v_groesse_);
  rb_kante_ = radio("rb_kante", v_groesse_);
  rb_original_ = radio("rb_original", v_groesse_);
  rb_tv_->setChecked(true);
  koerper->addWidget(lbl_groesse_, 3, 0, links);
  koerper->addWidget(rb_tv_, 3, 1, links);
  koerper->addWidget(rb_kante_, 3, 2, links);
  koerper->addWidget(rb_original_, 3, 3, links);

  // Rows 4 to 6: quality, sharpening, EXIF.
  lbl_q_ = etikett("lbl_q");
  v_q_ = new QSlider(Qt::Horizontal, this);
  v_q_->setObjectName("v_q");
  v_q_->setRange(90 * Q_SCHRITTE, 100 * Q_SCHRITTE);
  v_q_->setValue(JPEG_QUALITAET_STANDARD * Q_SCHRITTE);
  koerper->addWidget(lbl_q_, 4, 0, 1, 2, links);
  koerper->addWidget(v_q_, 4, 2, 1, 2);

  lbl_schaerfe_ = etikett("lbl_schaerfe");
  v_schaerfe_ = new QSlider(Qt::Horizontal, this);
  v_schaerfe_->setObjectName("v_schaerfe");
  v_schaerfe_->setRange(0, 6 * SCHAERFE_SCHRITTE / 10);
  v_schaerfe_->setValue(3 * SCHAERFE_SCHRITTE / 10);
  koerper->addWidget(lbl_schaerfe_, 5, 0, 1, 2, links);
  koerper->addWidget(v_schaerfe_, 5, 2, 1, 2);

  v_exif_ = new QCheckBox(this);
  v_exif_->setObjectName("chk_exif");
  v_exif_->setChecked(true);
  koerper->addWidget(v_exif_, 6, 0, 1, 2, links);

  // Row 7: start, with 6 pixels above and below.
  btn_start_ = knopf("btn_start");
  auto* start_rahmen = new QVBoxLayout;
  start_rahmen->setContentsMargins(0, 6, 0, 6);
  start_rahmen->addWidget(btn_start_);
  koerper->addLayout(start_rahmen, 7, 0, 1, 4);

  // Row 8: the log, 14 lines high, taking all extra space.
  log_ = new QPlainTextEdit(this);
  log_->setObjectName("log");
  log_->setReadOnly(true);
  log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 14 +
                         2 * static_cast<int>(log_->document()->documentMargin()) +
                         2 * log_->frameWidth());
  koerper->addWidget(log_, 8, 0, 1, 4);

  connect(btn_sprache_, &QPushButton::clicked, this, &Hauptfenster::umschalten);
  connect(btn_nef_, &QPushButton::clicked, this, &Hauptfenster::waehlen);
  connect(btn_ordner_, &QPushButton::clicked, this, &Hauptfenster::ordner_waehlen);
  connect(btn_ziel_, &QPushButton::clicked, this, &Hauptfenster::ziel_waehlen);
  connect(btn_start_, &QPushButton::clicked, this, &Hauptfenster::start);

  sprache_anwenden();
  log(q(T("log_bereit", fmt::arg("v", std::string(VERSION)))));
  log(q(T("log_hinweis_jpeg")));
}

void Hauptfenster::sprache_anwenden() {
  setWindowTitle(q("Quorvel v" + std::string(PRODUKT_VERSION)));
  btn_sprache_->setText(q(T("sprach_knopf")));
  btn_nef_->setText(q(T("btn_nef")));
  btn_ordner_->setText(q(T("btn_ordner")));
  auswahl_anzeigen();
  lbl_ziel_->setText(q(T("lbl_ziel")));
  lbl_hdr_->setText(q(T("lbl_hdr")));
  rb_brillant_->setText(q(T("rb_brillant")));
  rb_ultrahdr_->setText(q(T("rb_ultrahdr")));
  rb_neutral_->setText(q(T("rb_neutral")));
  lbl_groesse_->setText(q(T("lbl_groesse")));
  rb_tv_->setText(q(T("rb_tv")));
  rb_kante_->setText(q(T("rb_kante")));
  rb_original_->setText(q(T("rb_original")));
  lbl_q_->setText(q(T("lbl_q")));
  lbl_schaerfe_->setText(q(T("lbl_schaerfe")));
  v_exif_->setText(q(T("chk_exif")));
  btn_start_->setText(q(T("btn_start")));
}

void Hauptfenster::auswahl_anzeigen() {
  const int n = static_cast<int>(anzahl_);
  if (modus_ == "n") lbl_dateien_->setText(q(T("dateien_n", fmt::arg("n", n))));
  else if (modus_ == "ordner") lbl_dateien_->setText(q(T("dateien_ordner", fmt::arg("n", n))));
  else lbl_dateien_->setText(q(T("dateien_keine")));
}

void Hauptfenster::log(const QString& text) {
  log_->appendPlainText(text);
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void Hauptfenster::umschalten() {
  set_sprache(sprache() == "de" ? "en" : "de");
  sprache_anwenden();
}

void Hauptfenster::waehlen() {
  const QStringList gewaehlt = QFileDialog::getOpenFileNames(
      this, q(T("dlg_nef_waehlen")), QString(), q(T("ft_nikon")) + " (*.nef *.NEF *.nrw *.NRW)");
  dateien_uebernehmen(gewaehlt);
}

void Hauptfenster::dateien_uebernehmen(const QStringList& gewaehlt) {
  if (gewaehlt.isEmpty()) return;  // cancelled
  dateien_.clear();
  for (const QString& d : gewaehlt) dateien_.push_back(d.toStdString());
  modus_ = "n";
  anzahl_ = dateien_.size();
  auswahl_anzeigen();
}

void Hauptfenster::ordner_waehlen() {
  ordner_uebernehmen(QFileDialog::getExistingDirectory(this, q(T("dlg_ordner"))));
}

void Hauptfenster::ordner_uebernehmen(const QString& ordner) {
  if (ordner.isEmpty()) return;  // cancelled
  dateien_ = raw_dateien_im_ordner(ordner.toStdString());
  modus_ = "ordner";
  anzahl_ = dateien_.size();
  auswahl_anzeigen();
}

void Hauptfenster::ziel_waehlen() {
  const QString ordner = QFileDialog::getExistingDirectory(this, q(T("dlg_ziel")));
  if (!ordner.isEmpty()) v_ziel_->setText(ordner);
}

void Hauptfenster::start() {
  if (dateien_.empty()) {
    log(q(T("log_bitte_waehlen")));
    return;
  }
  btn_start_->setEnabled(false);
  *laeuft_ = true;

  Optionen optionen;
  optionen.hdr_modus = rb_ultrahdr_->isChecked() ? "ultrahdr"
                       : rb_neutral_->isChecked() ? "neutral" : "brillant";
  optionen.groessen_modus = rb_kante_->isChecked()      ? "kante"
                            : rb_original_->isChecked() ? "original" : "tv";
  optionen.qualitaet = v_q_->value() / Q_SCHRITTE;  // truncated
  optionen.schaerfen = static_cast<double>(v_schaerfe_->value()) / SCHAERFE_SCHRITTE;
  optionen.exif = v_exif_->isChecked();
  // Every text the worker produces is posted to the window's thread; the worker itself never
  // touches a control. Posted actions run in the order they were posted.
  optionen.progress = [this](const std::string& text) {
    QMetaObject::invokeMethod(this, [this, t = q(text)] { log(t); }, Qt::QueuedConnection);
  };
  const std::filesystem::path ziel = utf8_pfad(v_ziel_->text().toStdString());
  std::thread([this, dateien = dateien_, ziel, optionen = std::move(optionen),
               laeuft = laeuft_] {
    batch(dateien, ziel, optionen);
    QMetaObject::invokeMethod(this, [this] { btn_start_->setEnabled(true); },
                              Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, [this, t = q(T("log_fertig"))] { log(t); },
                              Qt::QueuedConnection);
    *laeuft = false;
  }).detach();
}

int gui(int argc, char** argv, bool& laeuft_noch) {
  laeuft_noch = false;
  if (!anzeige_vorhanden()) {
    std::cerr << T("cli_keine_anzeige") << std::endl;
    return 1;
  }
  // Both live until the process ends: a worker still running may post to them after the
  // event loop has stopped.
  auto* app = new QApplication(argc, argv);
  auto* fenster = new Hauptfenster;
  fenster->show();
  app->exec();
  laeuft_noch = fenster->laeuft();
  if (!laeuft_noch) {
    delete fenster;
    delete app;
  }
  return 0;
}

}  // namespace quorvel
