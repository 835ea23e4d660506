#include "ui/fenster.h"

#include "app/kommandozeile.h"
#include "app/konvertieren.h"
#include "app/plattform.h"
#include "texte/texte.h"
#include "texte/utf8.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMimeData>
#include <QProgressBar>
#include <QTranslator>
#include <QUrl>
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
#include <cmath>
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

// "1:05" or "12:30" for a number of seconds (hours as "1:02:03").
std::string dauer(double sekunden) {
  const long s = std::lround(std::max(0.0, sekunden));
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

int zeichen_breite(const QWidget* w, int zeichen) {
  return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * zeichen +
         2 * w->style()->pixelMetric(QStyle::PM_ButtonMargin);
}

}  // namespace

Hauptfenster::Hauptfenster() {
  resize(760, 580);
  setAcceptDrops(true);
  auto* aussen = new QVBoxLayout(this);
  aussen->setContentsMargins(0, 0, 0, 0);
  aussen->setSpacing(0);
  kopf_bauen(aussen);

  auto* koerper = new QGridLayout;
  koerper->setContentsMargins(10, 10, 10, 10);
  koerper->setHorizontalSpacing(8);
  koerper->setVerticalSpacing(6);
  aussen->addLayout(koerper, 1);
  koerper->setColumnStretch(2, 1);
  koerper->setRowStretch(8, 1);
  dateizeile_bauen(koerper);
  zielzeile_bauen(koerper);
  modus_zeilen_bauen(koerper);
  regler_zeilen_bauen(koerper);
  startzeile_bauen(koerper);
  logzeile_bauen(koerper);

  connect(btn_sprache_, &QPushButton::clicked, this, &Hauptfenster::umschalten);
  connect(btn_nef_, &QPushButton::clicked, this, &Hauptfenster::waehlen);
  connect(btn_ordner_, &QPushButton::clicked, this, &Hauptfenster::ordner_waehlen);
  connect(btn_ziel_, &QPushButton::clicked, this, &Hauptfenster::ziel_waehlen);
  connect(btn_start_, &QPushButton::clicked, this, &Hauptfenster::start);
  connect(btn_stopp_, &QPushButton::clicked, this, &Hauptfenster::stoppen);
  connect(btn_oeffnen_, &QPushButton::clicked, this, &Hauptfenster::ziel_oeffnen);
  connect(v_q_, &QSlider::valueChanged, this, &Hauptfenster::werte_anzeigen);
  connect(v_schaerfe_, &QSlider::valueChanged, this, &Hauptfenster::werte_anzeigen);

  sprache_anwenden();
  werte_anzeigen();
  log(q(T("log_bereit", fmt::arg("v", std::string(PRODUKT_VERSION)))));
  log(q(T("log_hinweis_jpeg")));
}

Hauptfenster::~Hauptfenster() {
  if (arbeiter_.joinable()) arbeiter_.join();
}

namespace {

constexpr auto LINKS = Qt::AlignLeft | Qt::AlignVCenter;

template <class W>
W* benannt(QWidget* eltern, const char* name) {
  auto* w = new W(eltern);
  w->setObjectName(name);
  return w;
}

QRadioButton* radio(QWidget* eltern, const char* name, QButtonGroup* gruppe) {
  auto* r = benannt<QRadioButton>(eltern, name);
  gruppe->addButton(r);
  return r;
}

}  // namespace

// The header strip: only the language button, at its right end.
void Hauptfenster::kopf_bauen(QVBoxLayout* aussen) {
  auto* kopf = new QHBoxLayout;
  kopf->setContentsMargins(10, 6, 10, 0);
  kopf->addStretch(1);
  btn_sprache_ = benannt<QPushButton>(this, "btn_sprache");
  btn_sprache_->setFixedWidth(zeichen_breite(btn_sprache_, 4));
  kopf->addWidget(btn_sprache_);
  aussen->addLayout(kopf);
}

// Row 0: the choice of files.
void Hauptfenster::dateizeile_bauen(QGridLayout* g) {
  btn_nef_ = benannt<QPushButton>(this, "btn_nef");
  btn_ordner_ = benannt<QPushButton>(this, "btn_ordner");
  lbl_dateien_ = benannt<QLabel>(this, "lbl_dateien");
  g->addWidget(btn_nef_, 0, 0, LINKS);
  g->addWidget(btn_ordner_, 0, 1, LINKS);
  g->addWidget(lbl_dateien_, 0, 2, 1, 2, LINKS);
}

// Row 1: the target folder.
void Hauptfenster::zielzeile_bauen(QGridLayout* g) {
  lbl_ziel_ = benannt<QLabel>(this, "lbl_ziel");
  v_ziel_ = benannt<QLineEdit>(this, "v_ziel");
  v_ziel_->setText(QDir::toNativeSeparators(q(pfad_utf8(standard_ziel()))));
  v_ziel_->setMinimumWidth(v_ziel_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 52);
  btn_ziel_ = benannt<QPushButton>(this, "btn_ziel");
  btn_ziel_->setText(QString::fromUtf8("…"));
  btn_ziel_->setFixedWidth(zeichen_breite(btn_ziel_, 3));
  g->addWidget(lbl_ziel_, 1, 0, LINKS);
  g->addWidget(v_ziel_, 1, 1, 1, 2);
  g->addWidget(btn_ziel_, 1, 3, LINKS);
}

// Rows 2 and 3: treatment and size.
void Hauptfenster::modus_zeilen_bauen(QGridLayout* g) {
  v_hdr_ = new QButtonGroup(this);
  lbl_hdr_ = benannt<QLabel>(this, "lbl_hdr");
  rb_brillant_ = radio(this, "rb_brillant", v_hdr_);
  rb_ultrahdr_ = radio(this, "rb_ultrahdr", v_hdr_);
  rb_neutral_ = radio(this, "rb_neutral", v_hdr_);
  rb_brillant_->setChecked(true);
  g->addWidget(lbl_hdr_, 2, 0, LINKS);
  g->addWidget(rb_brillant_, 2, 1, LINKS);
  g->addWidget(rb_ultrahdr_, 2, 2, LINKS);
  g->addWidget(rb_neutral_, 2, 3, LINKS);

  v_groesse_ = new QButtonGroup(this);
  lbl_groesse_ = benannt<QLabel>(this, "lbl_groesse");
  rb_tv_ = radio(this, "rb_tv", v_groesse_);
  rb_kante_ = radio(this, "rb_kante", v_groesse_);
  rb_original_ = radio(this, "rb_original", v_groesse_);
  rb_tv_->setChecked(true);
  g->addWidget(lbl_groesse_, 3, 0, LINKS);
  g->addWidget(rb_tv_, 3, 1, LINKS);
  g->addWidget(rb_kante_, 3, 2, LINKS);
  g->addWidget(rb_original_, 3, 3, LINKS);
}

// Rows 4 to 6: quality and sharpening, each slider with its value beside it, and EXIF.
void Hauptfenster::regler_zeilen_bauen(QGridLayout* g) {
  auto regler = [&](int zeile, const char* etikett, const char* name, const char* wert_name,
                    QLabel*& lbl, QSlider*& slider, QLabel*& wert) {
    lbl = benannt<QLabel>(this, etikett);
    slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(name);
    wert = benannt<QLabel>(this, wert_name);
    wert->setMinimumWidth(zeichen_breite(wert, 4));
    wert->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* reihe = new QHBoxLayout;
    reihe->addWidget(slider, 1);
    reihe->addWidget(wert);
    g->addWidget(lbl, zeile, 0, 1, 2, LINKS);
    g->addLayout(reihe, zeile, 2, 1, 2);
  };
  regler(4, "lbl_q", "v_q", "wert_q", lbl_q_, v_q_, wert_q_);
  v_q_->setRange(90 * Q_SCHRITTE, 100 * Q_SCHRITTE);
  v_q_->setValue(JPEG_QUALITAET_STANDARD * Q_SCHRITTE);
  regler(5, "lbl_schaerfe", "v_schaerfe", "wert_schaerfe", lbl_schaerfe_, v_schaerfe_, wert_schaerfe_);
  v_schaerfe_->setRange(0, 6 * SCHAERFE_SCHRITTE / 10);
  v_schaerfe_->setValue(3 * SCHAERFE_SCHRITTE / 10);

  v_exif_ = benannt<QCheckBox>(this, "chk_exif");
  v_exif_->setChecked(true);
  g->addWidget(v_exif_, 6, 0, 1, 2, LINKS);
}

// Row 7: start, stop and open-target side by side, the progress bar under them; 6 pixels
// above and below.
void Hauptfenster::startzeile_bauen(QGridLayout* g) {
  btn_start_ = benannt<QPushButton>(this, "btn_start");
  btn_stopp_ = benannt<QPushButton>(this, "btn_stopp");
  btn_stopp_->setEnabled(false);
  btn_oeffnen_ = benannt<QPushButton>(this, "btn_oeffnen");
  btn_oeffnen_->setEnabled(false);
  fortschritt_ = benannt<QProgressBar>(this, "fortschritt");
  fortschritt_->setRange(0, 1);
  fortschritt_->setValue(0);
  fortschritt_->setTextVisible(true);
  fortschritt_->setFormat(QString());
  auto* knoepfe = new QHBoxLayout;
  knoepfe->addWidget(btn_start_, 1);
  knoepfe->addWidget(btn_stopp_);
  knoepfe->addWidget(btn_oeffnen_);
  auto* rahmen = new QVBoxLayout;
  rahmen->setContentsMargins(0, 6, 0, 6);
  rahmen->addLayout(knoepfe);
  rahmen->addWidget(fortschritt_);
  g->addLayout(rahmen, 7, 0, 1, 4);
}

// Row 8: the log, 14 lines high, taking all extra space.
void Hauptfenster::logzeile_bauen(QGridLayout* g) {
  log_ = benannt<QPlainTextEdit>(this, "log");
  log_->setReadOnly(true);
  log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 14 +
                         2 * static_cast<int>(log_->document()->documentMargin()) +
                         2 * log_->frameWidth());
  g->addWidget(log_, 8, 0, 1, 4);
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
  btn_stopp_->setText(q(T("btn_stopp")));
  btn_oeffnen_->setText(q(T("btn_oeffnen")));
  qt_texte_laden();
}

// Qt's own texts (dialogs, context menus) follow the window's language: its German
// translation from Qt's translations folder, or from "translations" beside the program.
void Hauptfenster::qt_texte_laden() {
  if (sprache() != "de") {
    if (qt_texte_) QCoreApplication::removeTranslator(qt_texte_);
    return;
  }
  if (!qt_texte_) {
    qt_texte_ = new QTranslator(this);
    const QString beiliegend = q(pfad_utf8(programm_ordner() / "translations"));
    if (!qt_texte_->load("qtbase_de", beiliegend) &&
        !qt_texte_->load("qtbase_de", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      delete qt_texte_;
      qt_texte_ = nullptr;
      return;
    }
  }
  QCoreApplication::installTranslator(qt_texte_);
}

void Hauptfenster::auswahl_anzeigen() {
  const int n = static_cast<int>(anzahl_);
  if (modus_ == "n") lbl_dateien_->setText(q(T("dateien_n", fmt::arg("n", n))));
  else if (modus_ == "ordner") lbl_dateien_->setText(q(T("dateien_ordner", fmt::arg("n", n))));
  else lbl_dateien_->setText(q(T("dateien_keine")));
}

void Hauptfenster::werte_anzeigen() {
  wert_q_->setText(QString::number(v_q_->value() / Q_SCHRITTE));  // as a run takes it
  wert_schaerfe_->setText(
      QString::number(static_cast<double>(v_schaerfe_->value()) / SCHAERFE_SCHRITTE, 'f', 2));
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
      this, q(T("dlg_nef_waehlen")), letzter_ordner_,
      q(T("ft_nikon")) + " (*.nef *.NEF *.nrw *.NRW)");
  if (!gewaehlt.isEmpty()) letzter_ordner_ = q(pfad_utf8(utf8_pfad(gewaehlt.front().toStdString()).parent_path()));
  dateien_uebernehmen(gewaehlt);
}

void Hauptfenster::dateien_uebernehmen(const QStringList& gewaehlt) {
  if (gewaehlt.isEmpty()) return;  // cancelled
  dateien_.clear();
  for (const QString& d : gewaehlt) dateien_.push_back(d.toStdString());
  modus_ = std::string(1, 'n');  // (a literal here trips a false -Wrestrict in GCC 12)
  anzahl_ = dateien_.size();
  auswahl_anzeigen();
}

void Hauptfenster::ordner_waehlen() {
  const QString ordner = QFileDialog::getExistingDirectory(this, q(T("dlg_ordner")), letzter_ordner_);
  if (!ordner.isEmpty()) letzter_ordner_ = ordner;
  ordner_uebernehmen(ordner);
}

void Hauptfenster::ordner_uebernehmen(const QString& ordner) {
  if (ordner.isEmpty()) return;  // cancelled
  dateien_ = raw_dateien_im_ordner(ordner.toStdString());
  modus_ = "ordner";
  anzahl_ = dateien_.size();
  auswahl_anzeigen();
}

void Hauptfenster::ablegen(const QStringList& pfade) {
  QStringList dateien;
  QString ordner;
  for (const QString& p : pfade) {
    std::error_code egal;
    const std::filesystem::path pfad = utf8_pfad(p.toStdString());
    if (std::filesystem::is_directory(pfad, egal)) {
      if (ordner.isEmpty()) ordner = p;
    } else if (ist_raw(pfad)) {
      dateien.push_back(p);
    }
  }
  if (!dateien.isEmpty()) dateien_uebernehmen(dateien);
  else if (!ordner.isEmpty()) ordner_uebernehmen(ordner);
}

namespace {

QStringList lokale_pfade(const QMimeData* daten) {
  QStringList pfade;
  if (!daten || !daten->hasUrls()) return pfade;
  for (const QUrl& url : daten->urls())
    if (url.isLocalFile()) pfade.push_back(url.toLocalFile());
  return pfade;
}

}  // namespace

void Hauptfenster::dragEnterEvent(QDragEnterEvent* e) {
  if (!lokale_pfade(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void Hauptfenster::dropEvent(QDropEvent* e) {
  const QStringList pfade = lokale_pfade(e->mimeData());
  if (pfade.isEmpty()) return;
  ablegen(pfade);
  e->acceptProposedAction();
}

std::filesystem::path Hauptfenster::ziel() const {
  std::string text = v_ziel_->text().trimmed().toStdString();
  if (text.empty()) return {};
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\"))
    return heim_ordner() / utf8_pfad(text.size() > 2 ? text.substr(2) : std::string());
  return utf8_pfad(text);
}

void Hauptfenster::ziel_waehlen() {
  const QString ordner =
      QFileDialog::getExistingDirectory(this, q(T("dlg_ziel")), q(pfad_utf8(ziel())));
  if (!ordner.isEmpty()) v_ziel_->setText(QDir::toNativeSeparators(ordner));
}

void Hauptfenster::ziel_oeffnen() {
  if (!letztes_ziel_.empty())
    QDesktopServices::openUrl(QUrl::fromLocalFile(q(pfad_utf8(letztes_ziel_))));
}

void Hauptfenster::start() {
  if (dateien_.empty()) {
    log(q(T("log_bitte_waehlen")));
    return;
  }
  const std::filesystem::path ziel_ordner = ziel();
  if (ziel_ordner.empty()) {
    log(q(T("log_ziel_leer")));
    return;
  }
  if (arbeiter_.joinable()) arbeiter_.join();  // the last run's worker has finished
  btn_start_->setEnabled(false);
  btn_stopp_->setEnabled(true);
  btn_oeffnen_->setEnabled(false);
  *laeuft_ = true;
  stopp_ = std::make_shared<std::atomic<bool>>(false);
  letztes_ziel_ = ziel_ordner;
  lauf_start_ = std::chrono::steady_clock::now();
  fortschritt_->setRange(0, static_cast<int>(dateien_.size()));
  fortschritt_->setValue(0);

  Optionen optionen;
  optionen.hdr_modus = rb_ultrahdr_->isChecked() ? "ultrahdr"
                       : rb_neutral_->isChecked() ? "neutral" : "brillant";
  optionen.groessen_modus = rb_kante_->isChecked()      ? "kante"
                            : rb_original_->isChecked() ? "original" : "tv";
  optionen.qualitaet = v_q_->value() / Q_SCHRITTE;  // truncated
  optionen.schaerfen = static_cast<double>(v_schaerfe_->value()) / SCHAERFE_SCHRITTE;
  optionen.exif = v_exif_->isChecked();
  optionen.stopp = stopp_;
  // Every text the worker produces is posted to the window's thread; the worker itself never
  // touches a control. Posted actions run in the order they were posted.
  optionen.progress = [this](const std::string& text) {
    QMetaObject::invokeMethod(this, [this, t = q(text)] { log(t); }, Qt::QueuedConnection);
  };
  optionen.datei_beginnt = [this](int nummer, int gesamt, const std::string& name) {
    QMetaObject::invokeMethod(
        this, [this, nummer, gesamt, n = q(name)] { datei_beginnt(nummer, gesamt, n); },
        Qt::QueuedConnection);
  };
  arbeiter_ = std::thread([this, dateien = dateien_, ziel_ordner, optionen = std::move(optionen),
                           laeuft = laeuft_] {
    auto ergebnis = std::make_shared<BatchErgebnis>(batch(dateien, ziel_ordner, optionen));
    QMetaObject::invokeMethod(this, [this, ergebnis] { lauf_beendet(*ergebnis); },
                              Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, [this, t = q(T("log_fertig"))] { log(t); },
                              Qt::QueuedConnection);
    *laeuft = false;
  });
}

void Hauptfenster::stoppen() {
  if (stopp_) *stopp_ = true;
  btn_stopp_->setEnabled(false);
}

void Hauptfenster::datei_beginnt(int nummer, int gesamt, const QString& name) {
  const int fertig = nummer - 1;
  fortschritt_->setRange(0, gesamt);
  fortschritt_->setValue(fertig);
  std::string text = fmt::format("{}/{} – {}", fertig, gesamt, name.toStdString());
  if (fertig > 0) {
    const double bisher =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - lauf_start_).count();
    text += " – " + T("fortschritt_rest", fmt::arg("zeit", dauer(bisher / fertig * (gesamt - fertig))));
  }
  fortschritt_->setFormat(q(text));
}

void Hauptfenster::lauf_beendet(const BatchErgebnis& ergebnis) {
  const int begonnen = static_cast<int>(ergebnis.meldungen.size());
  fortschritt_->setValue(begonnen);
  fortschritt_->setFormat(q(fmt::format("{}/{}", begonnen, fortschritt_->maximum())));
  if (ergebnis.nicht_begonnen > 0)
    log(q(T("log_gestoppt", fmt::arg("n", ergebnis.nicht_begonnen))));
  log(q(zusammenfassung(ergebnis)));
  for (const auto& name : ergebnis.fehlgeschlagen) log(q(T("log_fehlgeschlagen", fmt::arg("name", name))));
  btn_start_->setEnabled(true);
  btn_stopp_->setEnabled(false);
  btn_oeffnen_->setEnabled(true);
}

int gui(int argc, char** argv, bool& laeuft_noch, const std::vector<std::string>& dateien) {
  laeuft_noch = false;
  if (!anzeige_vorhanden()) {
    std::cerr << T("cli_keine_anzeige") << std::endl;
    return 1;
  }
  auto app = std::make_unique<QApplication>(argc, argv);
  auto fenster = std::make_unique<Hauptfenster>();
  if (!dateien.empty()) {
    QStringList pfade;
    for (const auto& d : dateien) pfade.push_back(q(d));
    fenster->ablegen(pfade);
  }
  fenster->show();
  app->exec();
  laeuft_noch = fenster->laeuft();
  if (laeuft_noch) {
    // The program ends at once (main takes the write lock first); the worker may still post
    // to the window and the application, so neither is destroyed under it.
    fenster.release();
    app.release();
  }
  return 0;
}

}  // namespace quorvel
