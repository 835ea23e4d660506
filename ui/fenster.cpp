#include "ui/fenster.h"

#include "ui/ergebnis.h"
#include "ui/farben.h"
#include "ui/laufanzeige.h"
#include "ui/raster.h"

#include "app/kommandozeile.h"
#include "app/konvertieren.h"
#include "app/plattform.h"
#include "texte/texte.h"
#include "texte/utf8.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QResizeEvent>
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
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QFile>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace quorvel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Sliders carry integers: quality in whole steps (its range, as the command line takes it),
// sharpening in thousandths. An arrow key moves quality by 1 and sharpening by 0.05, a page key
// by 5 and 0.1.
constexpr int SCHAERFE_SCHRITTE = 1000;
constexpr int schaerfe_schritte(double s) { return static_cast<int>(s * SCHAERFE_SCHRITTE + 0.5); }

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
  ordner_zeigen = [](const QString& ordner) { return QDesktopServices::openUrl(QUrl::fromLocalFile(ordner)); };
  datei_zeigen = ordner_zeigen;
  connect(v_ziel_, &QLineEdit::textChanged, this, &Hauptfenster::oeffnen_pruefen);
  oeffnen_pruefen();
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
  v_ziel_->installEventFilter(this);  // a folder dropped onto it is taken as its path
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
  // The choices of one row stay side by side at every window width.
  auto reihe = [&](int zeile, std::initializer_list<QWidget*> knoepfe) {
    auto* box = new QHBoxLayout;
    box->setSpacing(16);
    for (QWidget* k : knoepfe) box->addWidget(k);
    box->addStretch(1);
    g->addLayout(box, zeile, 1, 1, 3);
  };
  g->addWidget(lbl_hdr_, 2, 0, LINKS);
  reihe(2, {rb_brillant_, rb_ultrahdr_, rb_neutral_});

  v_groesse_ = new QButtonGroup(this);
  lbl_groesse_ = benannt<QLabel>(this, "lbl_groesse");
  rb_tv_ = radio(this, "rb_tv", v_groesse_);
  rb_kante_ = radio(this, "rb_kante", v_groesse_);
  rb_original_ = radio(this, "rb_original", v_groesse_);
  rb_tv_->setChecked(true);
  g->addWidget(lbl_groesse_, 3, 0, LINKS);
  reihe(3, {rb_tv_, rb_kante_, rb_original_});
}

// Rows 4 to 6: quality and sharpening, each slider with its value beside it, then EXIF, the
// lens correction and skipping.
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
  v_q_->setRange(JPEG_QUALITAET.min, JPEG_QUALITAET.max);
  v_q_->setSingleStep(1);
  v_q_->setPageStep(5);
  v_q_->setValue(JPEG_QUALITAET.standard);
  regler(5, "lbl_schaerfe", "v_schaerfe", "wert_schaerfe", lbl_schaerfe_, v_schaerfe_, wert_schaerfe_);
  v_schaerfe_->setRange(schaerfe_schritte(SCHAERFE.min), schaerfe_schritte(SCHAERFE.max));
  v_schaerfe_->setSingleStep(SCHAERFE_SCHRITTE / 20);
  v_schaerfe_->setPageStep(SCHAERFE_SCHRITTE / 10);
  v_schaerfe_->setValue(schaerfe_schritte(SCHAERFE.standard));

  v_exif_ = benannt<QCheckBox>(this, "chk_exif");
  v_exif_->setChecked(true);
  v_objektiv_ = benannt<QCheckBox>(this, "chk_objektiv");
  v_objektiv_->setChecked(true);
  v_ueberspringen_ = benannt<QCheckBox>(this, "chk_ueberspringen");
  v_ueberspringen_->setChecked(false);
  auto* haken = new QHBoxLayout;
  haken->setSpacing(24);
  haken->addWidget(v_exif_);
  haken->addWidget(v_objektiv_);
  haken->addWidget(v_ueberspringen_);
  haken->addStretch(1);
  g->addLayout(haken, 6, 0, 1, 4);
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
  anzeige_ = new Laufanzeige(fortschritt_);
  anzeige_->titel_geaendert = [this] { titel_zeigen(); };
  // Start twice as wide as each of the others, with room between them, at every width.
  auto* knoepfe = new QHBoxLayout;
  knoepfe->setSpacing(8);
  knoepfe->addWidget(btn_start_, 2);
  knoepfe->addWidget(btn_stopp_, 1);
  knoepfe->addWidget(btn_oeffnen_, 1);
  auto* rahmen = new QVBoxLayout;
  rahmen->setContentsMargins(0, 6, 0, 6);
  rahmen->addLayout(knoepfe);
  rahmen->addWidget(fortschritt_);
  g->addLayout(rahmen, 7, 0, 1, 4);
}

// Row 8, taking all extra space: the chosen files as photographs, as a list, and the log, one
// click apart.
void Hauptfenster::logzeile_bauen(QGridLayout* g) {
  ansichten_ = benannt<QTabWidget>(this, "ansichten");
  bilder_ = benannt<QSplitter>(ansichten_, "bilder");
  raster_ = new Vorschauraster(bilder_);
  raster_->setObjectName("raster");
  raster_->geoeffnet = [this](int index) { kachel_geoeffnet(index); };
  connect(raster_, &QListWidget::currentRowChanged, this, &Hauptfenster::kachel_gewaehlt);
  ergebnis_ = new Ergebnisansicht(bilder_);
  ergebnis_->setObjectName("ergebnis");
  ergebnis_->hide();
  bilder_->addWidget(raster_);
  bilder_->addWidget(ergebnis_);
  bilder_->setStretchFactor(0, 2);
  bilder_->setStretchFactor(1, 3);
  bilder_->setChildrenCollapsible(false);
  liste_ = benannt<QListWidget>(ansichten_, "liste");
  liste_->setSelectionMode(QAbstractItemView::NoSelection);
  liste_->setWordWrap(true);  // a failure's reason is read in full
  const int zeile = liste_->fontMetrics().height();
  liste_->setIconSize(QSize(zeile, zeile));
  log_ = benannt<QPlainTextEdit>(ansichten_, "log");
  log_->setReadOnly(true);
  ansichten_->addTab(bilder_, QString());
  ansichten_->addTab(liste_, QString());
  ansichten_->addTab(log_, QString());
  g->addWidget(ansichten_, 8, 0, 1, 4);
}

void Hauptfenster::titel_zeigen() {
  // During a run the progress comes first, and the end after it until the next choice, so that
  // a minimised window still tells them.
  const QString lauf = anzeige_->titel();
  if (lauf.isEmpty()) setWindowTitle(q("Quorvel v" + std::string(PRODUKT_VERSION)));
  else setWindowTitle(lauf + QString::fromUtf8(" – Quorvel"));
}

void Hauptfenster::sprache_anwenden() {
  anzeige_->anzeigen();
  titel_zeigen();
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
  v_objektiv_->setText(q(T("chk_objektiv")));
  v_ueberspringen_->setText(q(T("chk_ueberspringen")));
  btn_start_->setText(q(T("btn_start")));
  btn_stopp_->setText(q(T("btn_stopp")));
  btn_oeffnen_->setText(q(T("btn_oeffnen")));
  ansichten_->setTabText(0, q(T("tab_bilder")));
  ansichten_->setTabText(1, q(T("tab_liste")));
  ansichten_->setTabText(2, q(T("tab_protokoll")));
  raster_->texte_anwenden();
  ergebnis_->texte_anwenden();
  for (int i = 0; i < liste_->count(); ++i) listeneintrag_zeigen(i);
  werte_anzeigen();
  if (frage_) {
    frage_->setWindowTitle(q(T("frage_schliessen_titel")));
    frage_->setText(q(T("frage_schliessen")));
  }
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

// The chosen files by name, without the states of a run; the full path as tooltip.
void Hauptfenster::liste_fuellen() {
  liste_->clear();
  for (const auto& d : dateien_) {
    auto* eintrag = new QListWidgetItem(q(pfad_utf8(utf8_pfad(d).filename())), liste_);
    eintrag->setToolTip(QDir::toNativeSeparators(q(d)));
  }
}

void Hauptfenster::auswahl_anzeigen() {
  const int n = static_cast<int>(anzahl_);
  if (modus_ == "n") lbl_dateien_->setText(q(Tn("dateien_n", n)));
  else if (modus_ == "ordner") lbl_dateien_->setText(q(Tn("dateien_ordner", n)));
  else lbl_dateien_->setText(q(T("dateien_keine")));
}

void Hauptfenster::werte_anzeigen() {
  wert_q_->setText(QString::number(v_q_->value()));
  QString schaerfe = QString::number(static_cast<double>(v_schaerfe_->value()) / SCHAERFE_SCHRITTE, 'f', 2);
  if (sprache() == "de") schaerfe.replace('.', ',');  // the German decimal comma
  wert_schaerfe_->setText(schaerfe);
}

void Hauptfenster::log(const QString& text) {
  // Failures stand out: red and bold among the stage lines.
  const bool fehler = text.contains(": FEHLER - ") || text.contains(": ERROR - ") ||
                      text.startsWith("  fehlgeschlagen: ") || text.startsWith("  failed: ");
  if (fehler)
    log_->appendHtml("<span style=\"color:#c62828;font-weight:bold;white-space:pre-wrap\">" + text.toHtmlEscaped() + "</span>");
  else
    log_->appendPlainText(text);
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void Hauptfenster::umschalten() {
  set_sprache(sprache() == "de" ? "en" : "de");
  sprache_anwenden();
}

void Hauptfenster::waehlen() {
  const DialogSpuren spuren;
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
  liste_fuellen();
  neue_auswahl();
  auswahl_anzeigen();
}

void Hauptfenster::ordner_waehlen() {
  const DialogSpuren spuren;
  const QString ordner = QFileDialog::getExistingDirectory(this, q(T("dlg_ordner")), letzter_ordner_);
  if (!ordner.isEmpty()) letzter_ordner_ = ordner;
  ordner_uebernehmen(ordner);
}

namespace {

// Why a folder gave no raw files: none in it, or it could not be read.
QString ordner_ohne_raw(const QString& ordner, const std::error_code& lesefehler) {
  const std::string name = QDir::toNativeSeparators(ordner).toStdString();
  if (lesefehler)
    return q(T("log_ordner_unlesbar", fmt::arg("ordner", name), fmt::arg("grund", systemtext(lesefehler))));
  return q(T("log_ordner_ohne_raw", fmt::arg("ordner", name)));
}

}  // namespace

void Hauptfenster::ordner_uebernehmen(const QString& ordner) {
  if (ordner.isEmpty()) return;  // cancelled
  std::error_code lesefehler;
  auto gefunden = raw_dateien_im_ordner(ordner.toStdString(), &lesefehler);
  if (gefunden.empty()) {  // the choice before stays
    log(ordner_ohne_raw(ordner, lesefehler));
    return;
  }
  dateien_ = std::move(gefunden);
  liste_fuellen();
  neue_auswahl();
  modus_ = "ordner";
  anzahl_ = dateien_.size();
  auswahl_anzeigen();
}

void Hauptfenster::ablegen(const QStringList& pfade) {
  // A folder alone: as with the folder button.
  std::error_code egal;
  if (pfade.size() == 1 && std::filesystem::is_directory(utf8_pfad(pfade.front().toStdString()), egal)) {
    ordner_uebernehmen(pfade.front());
    return;
  }
  // Otherwise every raw file among them and in the folders among them, in the order given; a
  // folder without any says so, and what is neither is named.
  QStringList dateien, andere;
  for (const QString& p : pfade) {
    const std::filesystem::path pfad = utf8_pfad(p.toStdString());
    if (std::filesystem::is_directory(pfad, egal)) {
      std::error_code lesefehler;
      const auto gefunden = raw_dateien_im_ordner(p.toStdString(), &lesefehler);
      if (gefunden.empty()) log(ordner_ohne_raw(p, lesefehler));
      for (const auto& d : gefunden) dateien.push_back(q(d));
    } else if (ist_raw(pfad)) {
      dateien.push_back(p);
    } else {
      andere.push_back(q(pfad_utf8(pfad.filename())));
    }
  }
  if (!dateien.isEmpty()) {
    dateien_uebernehmen(dateien);
    if (!andere.isEmpty()) log(q(T("log_nicht_uebernommen", fmt::arg("namen", andere.join(", ").toStdString()))));
  } else if (!andere.isEmpty()) {
    log(q(T("log_kein_raw_abgelegt", fmt::arg("namen", andere.join(", ").toStdString()))));
  }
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

// Nothing is taken during a run: the files belong to the run under way.
void Hauptfenster::dragEnterEvent(QDragEnterEvent* e) {
  if (!laeuft() && !lokale_pfade(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void Hauptfenster::dropEvent(QDropEvent* e) {
  const QStringList pfade = lokale_pfade(e->mimeData());
  if (pfade.isEmpty() || laeuft()) return;
  ablegen(pfade);
  e->acceptProposedAction();
}

// A folder dropped onto the target field becomes the target (a file: the folder it is in),
// as a local path with the platform's separators, not as the URL's text.
bool Hauptfenster::eventFilter(QObject* objekt, QEvent* e) {
  if (objekt == v_ziel_ && (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove)) {
    auto* d = static_cast<QDragMoveEvent*>(e);
    if (lokale_pfade(d->mimeData()).isEmpty()) return false;  // text: the field's own handling
    d->acceptProposedAction();
    return true;
  }
  if (objekt == v_ziel_ && e->type() == QEvent::Drop) {
    auto* d = static_cast<QDropEvent*>(e);
    const QStringList pfade = lokale_pfade(d->mimeData());
    if (pfade.isEmpty()) return false;
    std::error_code egal;
    std::filesystem::path pfad = utf8_pfad(pfade.front().toStdString());
    if (!std::filesystem::is_directory(pfad, egal)) pfad = pfad.parent_path();
    v_ziel_->setText(QDir::toNativeSeparators(q(pfad_utf8(pfad))));
    d->acceptProposedAction();
    return true;
  }
  return QWidget::eventFilter(objekt, e);
}

// Closing during a run asks first: stop after the file under way and close then, or go on. The
// question does not hold the run up; should the run end before it is answered, nothing is left
// to stop and the window closes, as asked. A Yes holds for this run only.
void Hauptfenster::closeEvent(QCloseEvent* e) {
  if (!laeuft()) {
    e->accept();
    return;
  }
  e->ignore();
  if (nach_lauf_schliessen_) return;  // already answered: the window closes when the file is done
  if (frage_) {
    frage_->raise();
    frage_->activateWindow();
    return;
  }
  frage_ = new QMessageBox(QMessageBox::Question, q(T("frage_schliessen_titel")), q(T("frage_schliessen")),
                           QMessageBox::Yes | QMessageBox::No, this);
  frage_->setObjectName("frage_schliessen");
  frage_->setDefaultButton(QMessageBox::No);
  frage_->setAttribute(Qt::WA_DeleteOnClose);
  connect(frage_, &QMessageBox::finished, this, [this](int antwort) {
    if (antwort != QMessageBox::Yes) return;
    if (!laeuft()) {
      QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
      return;
    }
    nach_lauf_schliessen_ = true;
    stoppen();
  });
  frage_->open();
}

// The target folder may come into being while the window is elsewhere.
void Hauptfenster::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) oeffnen_pruefen();
}

void Hauptfenster::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());  // the last line stays in view
}

std::filesystem::path Hauptfenster::ziel() const {
  std::string text = v_ziel_->text().trimmed().toStdString();
  if (text.empty()) return {};
  std::filesystem::path pfad = utf8_pfad(text);
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\"))
    pfad = heim_ordner() / utf8_pfad(text.size() > 2 ? text.substr(2) : std::string());
  // Tidy, as the log and the summary show it: no doubled separators, "." or trailing separator.
  pfad = pfad.lexically_normal();
  if (!pfad.has_filename() && pfad.has_relative_path()) pfad = pfad.parent_path();
  return pfad;
}

void Hauptfenster::ziel_waehlen() {
  const DialogSpuren spuren;
  const QString ordner =
      QFileDialog::getExistingDirectory(this, q(T("dlg_ziel")), q(pfad_utf8(ziel())));
  if (!ordner.isEmpty()) v_ziel_->setText(QDir::toNativeSeparators(ordner));
}

// "Open target folder" whenever the folder the entry names is there, before any run too.
void Hauptfenster::oeffnen_pruefen() {
  std::error_code egal;
  const std::filesystem::path ordner = ziel();
  btn_oeffnen_->setEnabled(!ordner.empty() && ordner.is_absolute() && std::filesystem::is_directory(ordner, egal));
}

void Hauptfenster::ziel_oeffnen() {
  const std::filesystem::path ziel_ordner = ziel();
  if (ziel_ordner.empty()) return;
  const QString ordner = q(pfad_utf8(ziel_ordner));
  if (!ordner_zeigen || !ordner_zeigen(ordner))
    log(q(T("log_nicht_geoeffnet", fmt::arg("ordner", QDir::toNativeSeparators(ordner).toStdString()))));
}

// A new choice of files: the grid anew, the last run's results gone with its files.
void Hauptfenster::neue_auswahl() {
  ergebnisse_.clear();
  nicht_begonnen_ab_ = -1;
  anzeige_->vergessen();
  ergebnis_->hide();
  raster_->zeigen(dateien_);
}

void Hauptfenster::kachel_gewaehlt(int index) {
  const auto e = ergebnisse_.find(index);
  if (e == ergebnisse_.end() || e->second.ausgang != Ausgang::konvertiert) {
    ergebnis_->hide();
    return;
  }
  ergebnis_->zeigen(raster_->vorschau(index), pfad_utf8(e->second.ausgabe), q(e->second.zeile));
  ergebnis_->show();
}

void Hauptfenster::kachel_geoeffnet(int index) {
  const auto e = ergebnisse_.find(index);
  if (e == ergebnisse_.end()) return;
  const DateiErgebnis& ergebnis = e->second;
  if (ergebnis.ausgang == Ausgang::konvertiert) {
    const QString bild = q(pfad_utf8(ergebnis.ausgabe));
    if (!datei_zeigen || !datei_zeigen(bild))
      log(q(T("log_bild_nicht_geoeffnet", fmt::arg("datei", QDir::toNativeSeparators(bild).toStdString()))));
  } else if (ergebnis.ausgang == Ausgang::fehlgeschlagen) {
    // Not modal: the run goes on, and the window with it.
    auto* meldung = new QMessageBox(QMessageBox::Warning, q(T("fehler_titel")),
                                    q(pfad_utf8(ergebnis.eingabe.filename())) + "\n\n" + q(ergebnis.grund),
                                    QMessageBox::Ok, this);
    meldung->setObjectName("fehler_meldung");
    meldung->setAttribute(Qt::WA_DeleteOnClose);
    meldung->open();
  }
}

void Hauptfenster::bedienung_sperren(bool gesperrt) {
  for (QWidget* w : std::initializer_list<QWidget*>{btn_nef_, btn_ordner_, v_ziel_, btn_ziel_, rb_brillant_,
                                                    rb_ultrahdr_, rb_neutral_, rb_tv_, rb_kante_, rb_original_,
                                                    v_q_, v_schaerfe_, v_exif_, v_objektiv_, v_ueberspringen_})
    w->setEnabled(!gesperrt);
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
  // A relative path would land wherever the program happens to run from.
  if (!ziel_ordner.is_absolute()) {
    log(q(T("log_ziel_relativ", fmt::arg("ordner", v_ziel_->text().trimmed().toStdString()))));
    return;
  }
  // A file of that name: every picture would fail for it, so the run does not begin.
  {
    std::error_code egal;
    if (std::filesystem::exists(ziel_ordner, egal) && !std::filesystem::is_directory(ziel_ordner, egal)) {
      log(q(T("log_ziel_datei", fmt::arg("ordner", QDir::toNativeSeparators(q(pfad_utf8(ziel_ordner))).toStdString()))));
      return;
    }
  }
  if (arbeiter_.joinable()) arbeiter_.join();  // the last run's worker has finished
  btn_start_->setEnabled(false);
  btn_stopp_->setEnabled(true);
  bedienung_sperren(true);
  *laeuft_ = true;
  stopp_ = std::make_shared<std::atomic<bool>>(false);
  letztes_ziel_ = ziel_ordner;
  lauf_dateien_ = dateien_;
  nach_lauf_schliessen_ = false;
  liste_fuellen();  // the states of an earlier run go
  raster_->zuruecksetzen();
  ergebnisse_.clear();
  nicht_begonnen_ab_ = -1;
  ergebnis_->hide();
  anzeige_->beginnen(static_cast<int>(dateien_.size()));
  log(q(T("log_ziel", fmt::arg("ordner", QDir::toNativeSeparators(q(pfad_utf8(ziel_ordner))).toStdString()))));

  Optionen optionen;
  optionen.hdr_modus = rb_ultrahdr_->isChecked()  ? HdrModus::ultrahdr
                       : rb_neutral_->isChecked() ? HdrModus::neutral
                                                  : HdrModus::brillant;
  optionen.groessen_modus = rb_kante_->isChecked()      ? GroessenModus::kante
                            : rb_original_->isChecked() ? GroessenModus::original
                                                        : GroessenModus::tv;
  optionen.qualitaet = v_q_->value();
  optionen.schaerfen = static_cast<double>(v_schaerfe_->value()) / SCHAERFE_SCHRITTE;
  optionen.exif = v_exif_->isChecked();
  optionen.objektivkorrektur = v_objektiv_->isChecked();
  optionen.ueberspringen = v_ueberspringen_->isChecked();
  optionen.stopp = stopp_;
  // Every text the worker produces is posted to the window's thread; the worker itself never
  // touches a control. Posted actions run in the order they were posted.
  optionen.progress = [this](const std::string& text) {
    QMetaObject::invokeMethod(this, [this, t = q(text)] { log(t); }, Qt::QueuedConnection);
  };
  optionen.datei_fertig = [this](int nummer, const DateiErgebnis& ergebnis) {
    QMetaObject::invokeMethod(
        this, [this, nummer, e = ergebnis] { datei_fertig(nummer, e); }, Qt::QueuedConnection);
  };
  optionen.datei_beginnt = [this](int nummer, int gesamt, const std::string& name) {
    QMetaObject::invokeMethod(
        this, [this, nummer, gesamt, n = q(name)] { datei_beginnt(nummer, gesamt, n); },
        Qt::QueuedConnection);
  };
  try {
    arbeiter_ = im_hintergrund([this, dateien = dateien_, ziel_ordner, optionen = std::move(optionen),
                             laeuft = laeuft_] {
      auto ergebnis = std::make_shared<BatchErgebnis>(batch(dateien, ziel_ordner, optionen));
      *laeuft = false;  // before the end is shown, so that a close it asks for goes through
      QMetaObject::invokeMethod(this, [this, ergebnis] { lauf_beendet(*ergebnis); },
                                Qt::QueuedConnection);
      QMetaObject::invokeMethod(this, [this, t = q(T("log_fertig"))] { log(t); },
                                Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    // The system has no thread to give for the run: nothing is begun, and the log says why.
    *laeuft_ = false;
    log(q(T("fehler_speicher")));
    BatchErgebnis nichts;
    nichts.nicht_begonnen = static_cast<int>(dateien_.size());
    lauf_beendet(nichts);
  }
}

void Hauptfenster::stoppen() {
  if (stopp_) *stopp_ = true;
  btn_stopp_->setEnabled(false);
  anzeige_->stoppt();  // said at once, not when the file under way ends
}

void Hauptfenster::datei_beginnt(int nummer, int /*gesamt*/, const QString& name) {
  anzeige_->datei_beginnt(nummer, name);
  if (auto* eintrag = liste_->item(nummer - 1)) {
    eintrag->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    liste_->scrollToItem(eintrag);
  }
  raster_->zustand_setzen(nummer - 1, Kachelzustand::laeuft);
}

void Hauptfenster::datei_fertig(int nummer, const DateiErgebnis& ergebnis) {
  if (nummer < 1 || nummer > liste_->count()) return;
  ergebnisse_[nummer - 1] = ergebnis;
  anzeige_->datei_fertig();
  listeneintrag_zeigen(nummer - 1);
  switch (ergebnis.ausgang) {
    case Ausgang::konvertiert:
      raster_->zustand_setzen(nummer - 1, Kachelzustand::konvertiert, q(pfad_utf8(ergebnis.ausgabe.filename())));
      if (raster_->currentRow() == nummer - 1) kachel_gewaehlt(nummer - 1);
      break;
    case Ausgang::fehlgeschlagen:
      raster_->zustand_setzen(nummer - 1, Kachelzustand::fehlgeschlagen, q(ergebnis.grund));
      break;
    case Ausgang::uebersprungen:
      raster_->zustand_setzen(nummer - 1, Kachelzustand::uebersprungen);
      break;
  }
}

namespace {

// The line of a file the run stopped before: the log's, the console's and the list's.
std::string nicht_konvertiert(const std::string& datei) {
  return T("log_nicht_konvertiert", fmt::arg("name", pfad_utf8(utf8_pfad(datei).filename())));
}

}  // namespace

// A file's line in the list: converted with the output's name, failed with the reason (in red),
// skipped, not converted; its whole result line as the tooltip. In the current language.
void Hauptfenster::listeneintrag_zeigen(int index) {
  auto* eintrag = liste_->item(index);
  if (!eintrag || static_cast<std::size_t>(index) >= lauf_dateien_.size()) return;
  const QString name = q(pfad_utf8(utf8_pfad(lauf_dateien_[static_cast<std::size_t>(index)]).filename()));
  if (nicht_begonnen_ab_ >= 0 && index >= nicht_begonnen_ab_) {
    eintrag->setText(q(nicht_konvertiert(lauf_dateien_[static_cast<std::size_t>(index)])).trimmed());
    eintrag->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    eintrag->setForeground(gedaempft(liste_->palette()));
    return;
  }
  const auto e = ergebnisse_.find(index);
  if (e == ergebnisse_.end()) return;
  const DateiErgebnis& ergebnis = e->second;
  eintrag->setToolTip(q(ergebnis.zeile));
  switch (ergebnis.ausgang) {
    case Ausgang::konvertiert:
      eintrag->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
      eintrag->setText(name + QString::fromUtf8(" → ") + q(pfad_utf8(ergebnis.ausgabe.filename())));
      break;
    case Ausgang::fehlgeschlagen: {
      eintrag->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
      eintrag->setText(name + ": " + q(ergebnis.grund));
      eintrag->setForeground(FEHLER_ROT);
      QFont schrift = eintrag->font();
      schrift.setBold(true);
      eintrag->setFont(schrift);
      break;
    }
    case Ausgang::uebersprungen:
      eintrag->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
      eintrag->setText(name + ": " + q(T("liste_uebersprungen")));
      eintrag->setForeground(gedaempft(liste_->palette()));
      break;
  }
}

void Hauptfenster::lauf_beendet(const BatchErgebnis& ergebnis) {
  const int begonnen = static_cast<int>(ergebnis.meldungen.size());
  anzeige_->beenden(begonnen, ergebnis.fehler, ergebnis.nicht_begonnen);
  if (ergebnis.nicht_begonnen > 0) {
    log(q(Tn("log_gestoppt", ergebnis.nicht_begonnen)));
    // The files not begun are the last ones of the run; named in the log and on the console.
    const std::size_t n = std::min(lauf_dateien_.size(), static_cast<std::size_t>(ergebnis.nicht_begonnen));
    nicht_begonnen_ab_ = static_cast<int>(lauf_dateien_.size() - n);
    for (std::size_t i = lauf_dateien_.size() - n; i < lauf_dateien_.size(); ++i) {
      const std::string zeile = nicht_konvertiert(lauf_dateien_[i]);
      log(q(zeile));
      listeneintrag_zeigen(static_cast<int>(i));
      raster_->zustand_setzen(static_cast<int>(i), Kachelzustand::nicht_konvertiert);
      std::cout << zeile << "\n";
    }
    std::cout.flush();
  }
  log(q(zusammenfassung(ergebnis, letztes_ziel_)));
  for (const auto& name : ergebnis.fehlgeschlagen) log(q(T("log_fehlgeschlagen", fmt::arg("name", name))));
  btn_start_->setEnabled(true);
  btn_stopp_->setEnabled(false);
  bedienung_sperren(false);
  oeffnen_pruefen();
  // A close question still open is moot: nothing runs that it could stop, and closing was asked.
  if (frage_) {
    frage_->disconnect(this);
    frage_->close();
    nach_lauf_schliessen_ = true;
  }
  if (nach_lauf_schliessen_) {
    nach_lauf_schliessen_ = false;
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  }
}

DialogSpuren::DialogSpuren() {
  const QSettings qt(QSettings::UserScope, "QtProject");
  for (const QString& key : qt.allKeys()) werte_.push_back({key, qt.value(key)});
}

DialogSpuren::~DialogSpuren() {
  QSettings qt(QSettings::UserScope, "QtProject");
  qt.clear();
  for (const auto& [key, wert] : werte_) qt.setValue(key, wert);
  qt.sync();
#if !defined(_WIN32)
  // A settings file that was not there before goes again (the registry keeps an empty key).
  if (werte_.isEmpty()) QFile::remove(qt.fileName());
#endif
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
