#include "ui/fenster.h"
#include "ui/ergebnis.h"
#include "ui/laufanzeige.h"
#include "ui/raster.h"

#include "app/kommandozeile.h"
#include "app/konvertieren.h"
#include "app/plattform.h"
#include "texte/texte.h"
#include "texte/utf8.h"
#include "testhilfe/testhilfe.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <QMessageBox>
#include <QSplitter>
#include <QToolButton>
#include <QTabWidget>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace quorvel {

class FensterTest : public QObject {
  Q_OBJECT

  template <class W>
  W* kind(Hauptfenster& f, const char* name) {
    W* w = f.findChild<W*>(name);
    if (!w) qFatal("missing widget %s", name);
    return w;
  }

  QString text(Hauptfenster& f, const char* name) {
    QWidget* w = kind<QWidget>(f, name);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return {};
  }

  QStringList log_zeilen(Hauptfenster& f) {
    return kind<QPlainTextEdit>(f, "log")->toPlainText().split('\n');
  }

  // Row, column, row span and column span of a widget (or of the layout holding it).
  std::array<int, 4> zelle(Hauptfenster& f, const char* name) {
    auto* raster = f.findChild<QGridLayout*>();
    QWidget* w = kind<QWidget>(f, name);
    // The widget itself, or the (possibly nested) layout in the grid that holds it.
    std::function<bool(QLayout*)> haelt = [&](QLayout* l) {
      if (!l) return false;
      if (l->indexOf(w) >= 0) return true;
      for (int i = 0; i < l->count(); ++i)
        if (haelt(l->itemAt(i)->layout())) return true;
      return false;
    };
    int index = raster->indexOf(w);
    for (int i = 0; index < 0 && i < raster->count(); ++i)
      if (haelt(raster->itemAt(i)->layout())) index = i;
    std::array<int, 4> z{-1, -1, -1, -1};
    if (index >= 0) raster->getItemPosition(index, &z[0], &z[1], &z[2], &z[3]);
    return z;
  }

  bool warten_bis_fertig(Hauptfenster& f) {
    return QTest::qWaitFor([&] { return !f.laeuft() && kind<QPushButton>(f, "btn_start")->isEnabled() &&
                                        log_zeilen(f).last().contains(QString::fromUtf8("—")); },
                           120000);
  }

 private slots:
  void init() { set_sprache("de"); }

  void fensterHatTitelGroesseUndEroeffnungszeilen() {
    Hauptfenster f;
    QCOMPARE(f.windowTitle(), QString("Quorvel v1.1"));
    QCOMPARE(f.size(), QSize(760, 580));
    QCOMPARE(log_zeilen(f), (QStringList{"Quorvel v1.1 - bereit.",
                                         QString::fromStdString(T("log_hinweis_jpeg"))}));
  }

  void rasterZellenWieVorgesehen() {
    Hauptfenster f;
    const std::pair<const char*, std::array<int, 4>> erwartet[] = {
        {"btn_nef", {0, 0, 1, 1}},     {"btn_ordner", {0, 1, 1, 1}},   {"lbl_dateien", {0, 2, 1, 2}},
        {"lbl_ziel", {1, 0, 1, 1}},    {"v_ziel", {1, 1, 1, 2}},       {"btn_ziel", {1, 3, 1, 1}},
        {"lbl_hdr", {2, 0, 1, 1}},     {"rb_brillant", {2, 1, 1, 3}},  {"rb_ultrahdr", {2, 1, 1, 3}},
        {"rb_neutral", {2, 1, 1, 3}},  {"lbl_groesse", {3, 0, 1, 1}},  {"rb_tv", {3, 1, 1, 3}},
        {"rb_kante", {3, 1, 1, 3}},    {"rb_original", {3, 1, 1, 3}},  {"lbl_q", {4, 0, 1, 2}},
        {"v_q", {4, 2, 1, 2}},         {"lbl_schaerfe", {5, 0, 1, 2}}, {"v_schaerfe", {5, 2, 1, 2}},
        {"chk_exif", {6, 0, 1, 4}},    {"chk_objektiv", {6, 0, 1, 4}}, {"chk_ueberspringen", {6, 0, 1, 4}},
        {"btn_start", {7, 0, 1, 4}},    {"ansichten", {8, 0, 1, 4}}};
    for (const auto& [name, z] : erwartet) QVERIFY2(zelle(f, name) == z, name);
    auto* raster = f.findChild<QGridLayout*>();
    QCOMPARE(raster->columnStretch(2), 1);
    QCOMPARE(raster->rowStretch(8), 1);
    QCOMPARE(kind<QSlider>(f, "v_q")->value(), kind<QSlider>(f, "v_q")->maximum());
    QVERIFY(kind<QRadioButton>(f, "rb_brillant")->isChecked());
    QVERIFY(kind<QRadioButton>(f, "rb_tv")->isChecked());
    QVERIFY(kind<QCheckBox>(f, "chk_exif")->isChecked());
    QVERIFY(kind<QCheckBox>(f, "chk_objektiv")->isChecked());
    QVERIFY(!kind<QCheckBox>(f, "chk_ueberspringen")->isChecked());
    QCOMPARE(kind<QLineEdit>(f, "v_ziel")->text(),
             QDir::toNativeSeparators(QString::fromStdString(pfad_utf8(bilder_ordner() / "NEF_4K"))));
  }

  // At a large size the choices of a row stay together, the buttons keep their proportions
  // and the log its last line.
  void layoutHaeltBeiJederGroesse() {
    Hauptfenster f;
    f.show();
    for (int i = 0; i < 60; ++i) f.log(QString("Zeile %1").arg(i));
    for (const QSize groesse : {QSize(760, 580), QSize(1600, 1000)}) {
      f.resize(groesse);
      QCoreApplication::processEvents();
      auto rechts = [&](const char* a) { return kind<QWidget>(f, a)->geometry().right(); };
      auto links = [&](const char* a) { return kind<QWidget>(f, a)->geometry().left(); };
      for (auto [a, b] : {std::pair{"rb_brillant", "rb_ultrahdr"}, std::pair{"rb_ultrahdr", "rb_neutral"},
                          std::pair{"rb_tv", "rb_kante"}, std::pair{"rb_kante", "rb_original"}})
        QVERIFY2(links(b) - rechts(a) < 60, qPrintable(QString("%1 %2 at width %3").arg(a, b).arg(groesse.width())));
      const int start = kind<QWidget>(f, "btn_start")->width(), stopp = kind<QWidget>(f, "btn_stopp")->width(),
                oeffnen = kind<QWidget>(f, "btn_oeffnen")->width();
      QVERIFY(start <= 3 * std::max(stopp, oeffnen));
      QVERIFY(links("btn_stopp") - rechts("btn_start") >= 4);
      QVERIFY(links("btn_oeffnen") - rechts("btn_stopp") >= 4);
      auto* balken = kind<QPlainTextEdit>(f, "log")->verticalScrollBar();
      QCOMPARE(balken->value(), balken->maximum());
    }
  }

  // The time left: the mean of the files finished after the first, times the files left;
  // nothing before the second file is done.
  void restzeitAusDenFertigenDateien() {
    struct { double seit; int fertig, gesamt; std::optional<double> erwartet; } faelle[] = {
        {0, 0, 8, std::nullopt}, {0, 1, 8, std::nullopt}, {5, 2, 8, 30.0}, {12, 4, 8, 16.0},
        {35, 8, 8, 0.0},  {3, 2, 2, 0.0}};
    for (const auto& f : faelle) {
      const auto r = restzeit(f.seit, f.fertig, f.gesamt);
      QCOMPARE(r.has_value(), f.erwartet.has_value());
      if (r) QCOMPARE(*r, *f.erwartet);
    }
  }

  // Between files the time left counts down every second from the last estimate.
  void restzeitZaehltJedeSekundeHerunter() {
    QProgressBar balken;
    Laufanzeige anzeige(&balken);
    anzeige.beginnen(100);
    anzeige.datei_beginnt(1, "a.nef");
    anzeige.datei_fertig();
    QTest::qWait(300);
    anzeige.datei_beginnt(2, "b.nef");
    anzeige.datei_fertig();
    anzeige.datei_beginnt(3, "c.nef");
    auto sekunden = [&] {
      const QString t = balken.format();
      const QRegularExpressionMatch m = QRegularExpression("noch etwa (\\d+):(\\d\\d)$").match(t);
      return m.hasMatch() ? m.captured(1).toInt() * 60 + m.captured(2).toInt() : -1;
    };
    const int vorher = sekunden();
    QVERIFY2(vorher >= 20, qPrintable(balken.format()));
    QVERIFY(balken.format().startsWith(QString::fromUtf8("3/100 – c.nef – ")));
    QTest::qWait(2100);  // no file begins or ends meanwhile
    QVERIFY2(sekunden() < vorher, qPrintable(balken.format()));
  }

  void texteInBeidenSprachen() {
    Hauptfenster f;
    QCOMPARE(text(f, "btn_sprache"), QString("EN"));
    QCOMPARE(text(f, "btn_start"), QString::fromUtf8("▶  Konvertieren"));
    QCOMPARE(text(f, "rb_tv"), QString::fromUtf8("4K-TV einpassen (3840×2160)"));
    QCOMPARE(text(f, "lbl_dateien"), QString("keine Dateien gewählt"));
    kind<QPushButton>(f, "btn_sprache")->click();
    const std::pair<const char*, const char*> englisch[] = {
        {"btn_sprache", "DE"}, {"btn_nef", "NEF files …"}, {"btn_ordner", "Folder …"},
        {"lbl_dateien", "no files selected"}, {"lbl_ziel", "Target folder:"}, {"lbl_hdr", "HDR:"},
        {"rb_brillant", "Brilliant (tone mapping)"}, {"rb_ultrahdr", "Ultra HDR (gain map)"},
        {"rb_neutral", "Neutral"}, {"lbl_groesse", "Size:"}, {"rb_tv", "Fit 4K TV (3840×2160)"},
        {"rb_kante", "Long edge 3840"}, {"rb_original", "Original"},
        {"lbl_q", "JPEG quality (100 = maximum, 4:4:4):"},
        {"lbl_schaerfe", "Output sharpening (0 = off):"}, {"chk_exif", "Copy EXIF from the NEF"},
        {"chk_objektiv", "Lens correction"},
        {"btn_start", "▶  Convert"}};
    for (const auto& [name, t] : englisch) QCOMPARE(text(f, name), QString::fromUtf8(t));
    QCOMPARE(log_zeilen(f).first(), QString("Quorvel v1.1 - bereit."));  // old lines stay
    kind<QPushButton>(f, "btn_sprache")->click();
    QCOMPARE(text(f, "btn_sprache"), QString("EN"));
  }

  void auswahlTexteFuerDateienUndOrdner() {
    Hauptfenster f;
    f.dateien_uebernehmen({"/x/a.nef", "/x/b.NEF"});
    QCOMPARE(text(f, "lbl_dateien"), QString::fromUtf8("2 Dateien gewählt"));
    f.dateien_uebernehmen({});  // cancelled
    QCOMPARE(f.dateien().size(), std::size_t{2});

    test::TempOrdner ordner;
    for (const char* n : {"b.nef", "A.NRW", "c.NeF", "d.jpg", "e.nef.txt"}) test::datei_schreiben(ordner / n, {1});
    std::filesystem::create_directories(ordner / "unter.nef");
    test::datei_schreiben(ordner / "unter.nef" / "tief.nef", {1});
    f.ordner_uebernehmen(QString::fromStdString(ordner.pfad().string()));
    QCOMPARE(text(f, "lbl_dateien"), QString("3 NEF-Dateien aus Ordner"));
    const std::vector<std::string> erwartet = {(ordner / "A.NRW").string(), (ordner / "b.nef").string(),
                                               (ordner / "c.NeF").string()};
    QCOMPARE(f.dateien(), erwartet);
    auto* liste = kind<QListWidget>(f, "liste");
    QCOMPARE(liste->count(), 3);
    QCOMPARE(liste->item(0)->text(), QString("A.NRW"));
    QCOMPARE(liste->item(2)->text(), QString("c.NeF"));

    // An empty folder says so and leaves the choice as it was.
    test::TempOrdner leer;
    const QString leer_pfad = QString::fromStdString(leer.pfad().string());
    f.ordner_uebernehmen(leer_pfad);
    QCOMPARE(text(f, "lbl_dateien"), QString("3 NEF-Dateien aus Ordner"));
    QCOMPARE(log_zeilen(f).last(), QString("Keine NEF/NRW-Dateien in %1.").arg(QDir::toNativeSeparators(leer_pfad)));
    QCOMPARE(f.dateien(), erwartet);
  }

  void startOhneAuswahlBittetUmDateien() {
    Hauptfenster f;
    kind<QPushButton>(f, "btn_start")->click();
    QCOMPARE(log_zeilen(f).last(), QString("Bitte zuerst NEF-Dateien oder einen Ordner wählen."));
    QVERIFY(!f.laeuft());
  }

  // Closing during a run asks: "No" keeps it running with the window open; "Yes" lets the
  // file under way finish, names the files not converted and closes the window then.
  // Closing during a run asks with a message box that does not hold the run up. No goes on; Yes
  // says at once that the run stops after the file under way, and the window closes then.
  void schliessenWaehrendEinesLaufsFragtErst() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ziel;
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(ziel.pfad().string()));
    const QString nef = QString::fromStdString(test::rohdatei("nikon-d1-12bit-uncompressed.nef").string());
    f.dateien_uebernehmen({nef, nef, nef, nef, nef, nef});
    f.show();
    f.start();
    QVERIFY(!f.close());
    QMessageBox* frage = f.frage_schliessen();
    QVERIFY(frage && frage->isVisible());
    QCOMPARE(frage->text(), QString::fromStdString(T("frage_schliessen")));
    QVERIFY(!f.close());  // asked once, not twice
    QCOMPARE(f.findChildren<QMessageBox*>("frage_schliessen").size(), 1);
    frage->button(QMessageBox::No)->click();
    QVERIFY(QTest::qWaitFor([&] { return !f.frage_schliessen(); }, 5000));
    QVERIFY(f.isVisible());
    QVERIFY(f.laeuft());
    QVERIFY(QTest::qWaitFor([&] { return kind<QProgressBar>(f, "fortschritt")->format().startsWith("1/6"); }, 60000));
    QVERIFY(!f.close());
    frage = f.frage_schliessen();
    QVERIFY(frage);
    frage->button(QMessageBox::Yes)->click();
    QVERIFY2(kind<QProgressBar>(f, "fortschritt")->format().startsWith("stoppt nach nikon-d1-12bit-uncompressed.nef"),
             qPrintable(kind<QProgressBar>(f, "fortschritt")->format()));
    QVERIFY(QTest::qWaitFor([&] { return !f.isVisible(); }, 120000));
    QVERIFY(!f.laeuft());
    const auto dateien = test::dateien_in(ziel.pfad());
    QCOMPARE(dateien.size(), std::size_t{1});  // the same file: one output, complete
    QCOMPARE(test::jpeg_dekodieren(test::datei_lesen(ziel / dateien.front())).breite, 2012);
    const int begonnen = static_cast<int>(log_zeilen(f).filter(QRegularExpression("^\\[\\d/6\\] ")).size());
    QVERIFY(begonnen >= 1);
    QCOMPARE(log_zeilen(f).count("  nicht konvertiert: nikon-d1-12bit-uncompressed.nef"), 6 - begonnen);
  }

  // A run that ends while the close question is open leaves nothing to stop: the question goes
  // and the window closes, as asked. An answer of an earlier run does not carry over.
  void frageVeraltetNichtMitDemLauf() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ziel;
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(ziel.pfad().string()));
    f.dateien_uebernehmen({QString::fromStdString(test::rohdatei("nikon-d1-synthetic-64x48.nef").string())});
    f.show();
    f.start();
    QVERIFY(!f.close());
    QVERIFY(f.frage_schliessen());
    f.frage_schliessen()->button(QMessageBox::No)->click();
    QVERIFY(warten_bis_fertig(f));
    QVERIFY(f.isVisible());

    f.start();  // the No of the run before does not answer for this one
    QVERIFY(!f.close());
    QPointer<QMessageBox> frage = f.frage_schliessen();
    QVERIFY(frage && frage->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !f.isVisible(); }, 60000));
    QVERIFY(!f.laeuft());
    QVERIFY(QTest::qWaitFor([&] { return frage.isNull(); }, 5000));
    QCOMPARE(test::dateien_in(ziel.pfad()).size(), std::size_t{1});
  }

  // A target that is a file is refused before anything begins, with its own line.
  void zielDasEineDateiIst() {
    test::TempOrdner temp;
    test::datei_schreiben(temp / "ausgabe", {1});
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(pfad_utf8(temp / "ausgabe")));
    QVERIFY(!kind<QPushButton>(f, "btn_oeffnen")->isEnabled());
    f.dateien_uebernehmen({"/x/a.nef"});
    f.start();
    QVERIFY(!f.laeuft());
    QCOMPARE(log_zeilen(f).last(), QString::fromUtf8("Zielordner \"%1\" ist eine Datei, kein Ordner: bitte einen Ordner angeben.")
                                       .arg(QDir::toNativeSeparators(QString::fromStdString(pfad_utf8(temp / "ausgabe")))));
    // An existing folder can be opened before any run.
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(pfad_utf8(temp.pfad())));
    QVERIFY(kind<QPushButton>(f, "btn_oeffnen")->isEnabled());
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(pfad_utf8(temp / "gibt-es-nicht")));
    QVERIFY(!kind<QPushButton>(f, "btn_oeffnen")->isEnabled());
  }

  // A folder dropped onto the target field becomes the target, as a path (a file: its folder);
  // a relative target is refused with a request for a full path.
  void zielfeldNimmtAbgelegteOrdnerUndKeineRelativenPfade() {
    test::TempOrdner temp;
    const std::filesystem::path ordner = temp.pfad() / utf8_pfad("Ausgabe Größe");
    std::filesystem::create_directory(ordner);
    test::datei_schreiben(ordner / "a.nef", {1});
    Hauptfenster f;
    auto* feld = kind<QLineEdit>(f, "v_ziel");
    auto ablegen_auf_feld = [&](const std::filesystem::path& p) {
      QMimeData daten;
      daten.setUrls({QUrl::fromLocalFile(QString::fromStdString(pfad_utf8(p)))});
      QDragEnterEvent rein(QPoint(5, 5), Qt::CopyAction, &daten, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(feld, &rein);
      QVERIFY(rein.isAccepted());
      QDropEvent ab(QPointF(5, 5), Qt::CopyAction, &daten, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(feld, &ab);
    };
    const QString erwartet = QDir::toNativeSeparators(QString::fromStdString(pfad_utf8(ordner)));
    ablegen_auf_feld(ordner);
    QCOMPARE(feld->text(), erwartet);
    QCOMPARE(f.ziel(), ordner);
    feld->setText("x");
    ablegen_auf_feld(ordner / "a.nef");
    QCOMPARE(feld->text(), erwartet);

    feld->setText("Bilder/4K");
    f.dateien_uebernehmen({"/x/a.nef"});
    f.start();
    QVERIFY(!f.laeuft());
    QCOMPARE(log_zeilen(f).last(),
             QString::fromUtf8("Zielordner \"Bilder/4K\" ist kein vollständiger Pfad: bitte einen "
                               "vollständigen Pfad angeben (oder einen, der mit ~ beginnt)."));
  }

  // A drop without any raw file says what was left out; the choice stays.
  void ablageOhneRawSagtEs() {
    test::TempOrdner temp;
    test::datei_schreiben(temp / "bild.png", {1});
    test::datei_schreiben(temp / "notiz.txt", {1});
    Hauptfenster f;
    f.ablegen({QString::fromStdString((temp / "bild.png").string()), QString::fromStdString((temp / "notiz.txt").string())});
    QCOMPARE(log_zeilen(f).last(), QString::fromUtf8("Keine NEF/NRW-Datei abgelegt; nicht übernommen: bild.png, notiz.txt"));
    QCOMPARE(text(f, "lbl_dateien"), QString::fromUtf8("keine Dateien gewählt"));
  }

  // "Skip files already done" means --ueberspringen: a second run leaves the done file alone.
  void fertigeDateienUeberspringen() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ziel;
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(ziel.pfad().string()));
    f.dateien_uebernehmen({QString::fromStdString(test::rohdatei("nikon-d1-synthetic-64x48.nef").string())});
    f.start();
    QVERIFY(warten_bis_fertig(f));
    kind<QCheckBox>(f, "chk_ueberspringen")->setChecked(true);
    f.start();
    QVERIFY(warten_bis_fertig(f));
    QVERIFY2(log_zeilen(f).contains(QString::fromUtf8(
                 "nikon-d1-synthetic-64x48.nef: übersprungen, nikon-d1-synthetic-64x48_4k.jpg ist aktuell")),
             qPrintable(log_zeilen(f).join('\n')));
  }

  void laufMitZweiNefsUndSprachwechsel() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ziel;
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(ziel.pfad().string()));
    kind<QRadioButton>(f, "rb_neutral")->setChecked(true);
    f.dateien_uebernehmen({QString::fromStdString(test::rohdatei("nikon-d1-synthetic-64x48.nef").string()),
                           QString::fromStdString(test::rohdatei("nikon-d1-synthetic-1024x680.nef").string())});
    kind<QPushButton>(f, "btn_start")->click();
    QVERIFY(!kind<QPushButton>(f, "btn_start")->isEnabled());
    QVERIFY(f.laeuft());
    // The run's values stay as they were while it runs.
    for (const char* name : {"btn_nef", "btn_ordner", "v_ziel", "btn_ziel", "rb_brillant", "rb_ultrahdr",
                             "rb_neutral", "rb_tv", "rb_kante", "rb_original", "v_q", "v_schaerfe",
                             "chk_exif", "chk_objektiv", "chk_ueberspringen"})
      QVERIFY2(!kind<QWidget>(f, name)->isEnabled(), name);
    QVERIFY(f.windowTitle().endsWith(QString::fromUtf8("/2 – Quorvel")));
    QVERIFY(warten_bis_fertig(f));
    const QString ordner = QDir::toNativeSeparators(QString::fromStdString(ziel.pfad().string()));
    const QStringList z = log_zeilen(f).mid(2);
    QCOMPARE(z.size(), 9);
    QCOMPARE(z[0], "Zielordner: " + ordner);
    QCOMPARE(z[1], QString("[1/2] nikon-d1-synthetic-64x48.nef"));
    QCOMPARE(z[2], QString::fromUtf8("nikon-d1-synthetic-64x48.nef: RAW entwickeln (16 Bit, linear) …"));
    QVERIFY(z[3].startsWith("nikon-d1-synthetic-64x48_4k.jpg: 64x48, Q100 4:4:4, neutral"));
    QCOMPARE(z[4], QString("[2/2] nikon-d1-synthetic-1024x680.nef"));
    QVERIFY(z[6].startsWith("nikon-d1-synthetic-1024x680_4k.jpg: 1024x680"));
    QCOMPARE(z[7], QString::fromUtf8("2 konvertiert, 0 Fehler → ") + ordner);
    QCOMPARE(z[8], QString::fromUtf8("— fertig —"));
    QCOMPARE(kind<QProgressBar>(f, "fortschritt")->value(), 2);
    QCOMPARE(kind<QProgressBar>(f, "fortschritt")->format(), QString("2/2"));
    // The end stays in the title until the next choice.
    QCOMPARE(f.windowTitle(), QString::fromUtf8("2/2 ✓ – Quorvel"));
    for (const char* name : {"btn_nef", "v_ziel", "rb_tv", "v_q", "chk_ueberspringen"})
      QVERIFY2(kind<QWidget>(f, name)->isEnabled(), name);
    // "Open target folder" opens the run's folder; where the system cannot, the log says so
    // with the folder's path.
    QString gezeigt;
    f.ordner_zeigen = [&](const QString& o) { gezeigt = o; return true; };
    kind<QPushButton>(f, "btn_oeffnen")->click();
    QCOMPARE(QDir::toNativeSeparators(gezeigt), ordner);
    const auto zeilen_vorher = log_zeilen(f).size();
    f.ordner_zeigen = [](const QString&) { return false; };
    kind<QPushButton>(f, "btn_oeffnen")->click();
    QCOMPARE(log_zeilen(f).size(), zeilen_vorher + 1);
    QCOMPARE(log_zeilen(f).last(),
             "Der Zielordner lässt sich hier nicht öffnen (kein Dateimanager): " + ordner);
    QVERIFY(kind<QPushButton>(f, "btn_oeffnen")->isEnabled());
    QVERIFY(!kind<QPushButton>(f, "btn_stopp")->isEnabled());
    QCOMPARE(test::dateien_in(ziel.pfad()).size(), std::size_t{2});

    // Switching during a run relabels at once; the worker's later lines follow the language.
    kind<QPushButton>(f, "btn_start")->click();
    kind<QPushButton>(f, "btn_sprache")->click();
    QCOMPARE(text(f, "btn_start"), QString::fromUtf8("▶  Convert"));
    QVERIFY(!kind<QPushButton>(f, "btn_start")->isEnabled());
    QVERIFY(warten_bis_fertig(f));
    QCOMPARE(log_zeilen(f).last(), QString::fromUtf8("— done —"));
    QVERIFY(log_zeilen(f)[log_zeilen(f).size() - 2].startsWith(QString::fromUtf8("2 converted, 0 failed → ")));
    QVERIFY(log_zeilen(f)[log_zeilen(f).size() - 3].contains("neutral"));
    // Back in German, every state shown follows.
    kind<QPushButton>(f, "btn_sprache")->click();
    QCOMPARE(f.windowTitle(), QString::fromUtf8("2/2 ✓ – Quorvel"));
    f.dateien_uebernehmen({QString::fromStdString(test::rohdatei("nikon-d1-synthetic-64x48.nef").string())});
    QCOMPARE(f.windowTitle(), QString("Quorvel v1.1"));
    QCOMPARE(kind<QProgressBar>(f, "fortschritt")->format(), QString());
    set_sprache("de");
  }

  void reglerZeigenIhrenWert() {
    Hauptfenster f;
    QCOMPARE(text(f, "wert_q"), QString("100"));
    QCOMPARE(text(f, "wert_schaerfe"), QString("0,30"));
    // One arrow key is one quality step and 0.05 of sharpening; a page key 5 and 0.1.
    QTest::keyClick(kind<QSlider>(f, "v_q"), Qt::Key_Left);
    QCOMPARE(text(f, "wert_q"), QString("99"));
    QTest::keyClick(kind<QSlider>(f, "v_q"), Qt::Key_PageDown);
    QCOMPARE(text(f, "wert_q"), QString("94"));
    QTest::keyClick(kind<QSlider>(f, "v_schaerfe"), Qt::Key_Right);
    QCOMPARE(text(f, "wert_schaerfe"), QString("0,35"));
    QTest::keyClick(kind<QSlider>(f, "v_schaerfe"), Qt::Key_PageUp);
    QCOMPARE(text(f, "wert_schaerfe"), QString("0,45"));
    QCOMPARE(kind<QSlider>(f, "v_q")->minimum(), 60);
    QCOMPARE(kind<QSlider>(f, "v_q")->maximum(), 100);
    QCOMPARE(zelle(f, "wert_q"), (std::array<int, 4>{4, 2, 1, 2}));
  }

  // Each slider's ends and starting value are what the command line accepts at its ends and
  // takes without the option; one step beyond either end it refuses.
  void reglerUmfassenWasDieKommandozeileNimmt() {
    Hauptfenster f;
    const Optionen ohne = kommandozeile_lesen({"a.nef"}).optionen;
    struct Regler {
      const char* name;
      const char* option;
      double teiler;  // slider steps per unit
      double standard;
    } regler[] = {{"v_q", "--qualitaet", 1.0, static_cast<double>(ohne.qualitaet)},
                  {"v_schaerfe", "--schaerfen", 1000.0, ohne.schaerfen}};
    for (const auto& r : regler) {
      const auto* s = kind<QSlider>(f, r.name);
      auto wert = [&](int schritte) { return fmt::format("{}", schritte / r.teiler); };
      for (const int ende : {s->minimum(), s->maximum()})
        QVERIFY2(kommandozeile_lesen({r.option, wert(ende), "a.nef"}).dateien.size() == 1, r.name);
      QVERIFY_THROWS_EXCEPTION(Aufruffehler, kommandozeile_lesen({r.option, wert(s->minimum() - 1), "a.nef"}));
      QVERIFY_THROWS_EXCEPTION(Aufruffehler, kommandozeile_lesen({r.option, wert(s->maximum() + 1), "a.nef"}));
      QCOMPARE(s->value() / r.teiler, r.standard);
    }
  }

  void zielMitTildeUndLeeresZiel() {
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText("~/Bilder/4K");
    QCOMPARE(f.ziel(), heim_ordner() / "Bilder" / "4K");
    // Shown tidy: no doubled separators, "." or trailing separator.
    kind<QLineEdit>(f, "v_ziel")->setText("~/Bilder//./4K/");
    QCOMPARE(f.ziel(), heim_ordner() / "Bilder" / "4K");
    kind<QLineEdit>(f, "v_ziel")->setText("/");
    QVERIFY(f.ziel().has_root_directory() && !f.ziel().has_relative_path());
    kind<QLineEdit>(f, "v_ziel")->setText("  ");
    f.dateien_uebernehmen({"/x/a.nef"});
    f.start();
    QCOMPARE(log_zeilen(f).last(), QString("Bitte einen Zielordner angeben."));
    QVERIFY(!f.laeuft());
    QVERIFY(kind<QPushButton>(f, "btn_start")->isEnabled());
  }

  void ablegenWieDieKnoepfe() {
    test::TempOrdner temp;
    // A folder and files named beyond any code page, as the folder listing must take them.
    const std::filesystem::path ordner = temp.pfad() / utf8_pfad("Köln 東京");
    std::filesystem::create_directory(ordner);
    for (const char* n : {"Grüße ß.nef", "A.NRW", "notiz.txt"}) test::datei_schreiben(ordner / utf8_pfad(n), {1});
    Hauptfenster f;
    auto fallen_lassen = [&](const QStringList& pfade) {
      QMimeData daten;
      QList<QUrl> urls;
      for (const auto& p : pfade) urls.push_back(QUrl::fromLocalFile(p));
      daten.setUrls(urls);
      QDragEnterEvent rein(QPoint(5, 5), Qt::CopyAction, &daten, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&f, &rein);
      QVERIFY(rein.isAccepted());
      QDropEvent ab(QPointF(5, 5), Qt::CopyAction, &daten, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&f, &ab);
    };
    const QString o = QString::fromStdString(pfad_utf8(ordner));
    fallen_lassen({o});
    QCOMPARE(text(f, "lbl_dateien"), QString("2 NEF-Dateien aus Ordner"));
    fallen_lassen({o + "/Grüße ß.nef", o + "/notiz.txt"});
    QCOMPARE(text(f, "lbl_dateien"), QString::fromUtf8("1 Datei gewählt"));
    QCOMPARE(f.dateien().size(), std::size_t{1});
    // Compared as paths: a dropped URL has forward slashes, a Windows path backslashes.
    QCOMPARE(utf8_pfad(f.dateien().front()), ordner / utf8_pfad("Grüße ß.nef"));
    // What is left out of a mixed drop is named.
    QCOMPARE(log_zeilen(f).last(), QString::fromUtf8("Keine NEF/NRW-Datei, nicht übernommen: notiz.txt"));

    // Files and folders together all arrive: the folder's raw files after the file; a folder
    // without any says so.
    const std::filesystem::path leer = temp.pfad() / "leer";
    std::filesystem::create_directory(leer);
    test::datei_schreiben(temp / "Z.NEF", {1});
    fallen_lassen({QString::fromStdString(pfad_utf8(temp / "Z.NEF")), o, QString::fromStdString(pfad_utf8(leer))});
    QCOMPARE(text(f, "lbl_dateien"), QString::fromUtf8("3 Dateien gewählt"));
    QCOMPARE(f.dateien().size(), std::size_t{3});
    QCOMPARE(utf8_pfad(f.dateien()[0]), temp / "Z.NEF");
    QCOMPARE(utf8_pfad(f.dateien()[1]).filename(), std::filesystem::path("A.NRW"));
    QVERIFY(log_zeilen(f).contains(QString("Keine NEF/NRW-Dateien in %1.")
                                       .arg(QDir::toNativeSeparators(QString::fromStdString(pfad_utf8(leer))))));
  }

  void zusammenfassungNenntDieFehler() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ziel;
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(ziel.pfad().string()));
    f.dateien_uebernehmen({QString::fromStdString(test::rohdatei("nikon-d1-synthetic-64x48.nef").string()),
                           QString::fromStdString(test::rohdatei("nikon-d1-truncated-2000000.nef").string())});
    f.start();
    QVERIFY(warten_bis_fertig(f));
    const QStringList z = log_zeilen(f);
    QVERIFY(z[z.size() - 3].startsWith(QString::fromUtf8("1 konvertiert, 1 Fehler → ")));
    QCOMPARE(z[z.size() - 2], QString("  fehlgeschlagen: nikon-d1-truncated-2000000.nef"));
    // Failures stand out in the log, and only they.
    auto* dok = kind<QPlainTextEdit>(f, "log")->document();
    auto farbe = [&](const QString& anfang) {  // of the last line that begins so
      QColor c;
      for (QTextBlock b = dok->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(anfang) && !b.begin().atEnd())
          c = b.begin().fragment().charFormat().foreground().color();
      return c;
    };
    const QColor rot(0xc6, 0x28, 0x28);
    QCOMPARE(farbe("  fehlgeschlagen: "), rot);
    QCOMPARE(farbe("nikon-d1-truncated-2000000.nef: FEHLER - "), rot);
    QVERIFY(farbe(QString::fromUtf8("— fertig —")) != rot);
    QVERIFY(farbe("1 konvertiert") != rot);
    QVERIFY(farbe("nikon-d1-synthetic-64x48_4k.jpg") != rot);
    // The bar says it, in a colour that is not the plain one.
    auto* balken = kind<QProgressBar>(f, "fortschritt");
    QCOMPARE(balken->format(), QString::fromUtf8("2/2 – 1 fehlgeschlagen"));
    QCOMPARE(f.windowTitle(), QString::fromUtf8("1 fehlgeschlagen – Quorvel"));
    // The list tells each file's end: the output's name, or the reason in red.
    auto* liste = kind<QListWidget>(f, "liste");
    QCOMPARE(liste->count(), 2);
    QCOMPARE(liste->item(0)->text(), QString::fromUtf8("nikon-d1-synthetic-64x48.nef → nikon-d1-synthetic-64x48_4k.jpg"));
    QVERIFY(liste->item(1)->text().startsWith("nikon-d1-truncated-2000000.nef: NEF nicht lesbar ("));
    QCOMPARE(liste->item(1)->foreground().color(), QColor(0xc6, 0x28, 0x28));
    QVERIFY(liste->item(1)->toolTip().contains("FEHLER - NEF nicht lesbar"));
    QVERIFY(balken->palette().color(QPalette::Highlight) != QPalette().color(QPalette::Highlight));
    // The tiles tell the same: converted with the output's name, failed in red with the reason.
    auto* raster = kind<Vorschauraster>(f, "raster");
    QCOMPARE(raster->zustand(0), Kachelzustand::konvertiert);
    QVERIFY(raster->item(0)->toolTip().endsWith(QString::fromUtf8("konvertiert → nikon-d1-synthetic-64x48_4k.jpg")));
    QCOMPARE(raster->zustand(1), Kachelzustand::fehlgeschlagen);
    QCOMPARE(raster->item(1)->foreground().color(), rot);
    QVERIFY(raster->item(1)->toolTip().contains("fehlgeschlagen: NEF nicht lesbar ("));
    // A failed tile's frame is red; a converted one has none.
    const QImage fehl = raster->kachelbild(1), gut = raster->kachelbild(0);
    QCOMPARE(QColor(fehl.pixel(2, fehl.height() / 2)).red(), rot.red());
    QVERIFY(QColor(gut.pixel(2, gut.height() / 2)) != QColor(fehl.pixel(2, fehl.height() / 2)));

    // A double click: a converted file's picture opens, a failed file's reason shows.
    QStringList geoeffnet;
    f.datei_zeigen = [&](const QString& pfad) {
      geoeffnet.push_back(pfad);
      return true;
    };
    f.kachel_geoeffnet(0);
    QCOMPARE(geoeffnet, QStringList{QString::fromStdString(pfad_utf8(ziel / "nikon-d1-synthetic-64x48_4k.jpg"))});
    f.kachel_geoeffnet(1);
    auto* meldung = f.findChild<QMessageBox*>("fehler_meldung");
    QVERIFY(meldung);
    QVERIFY(meldung->text().startsWith("nikon-d1-truncated-2000000.nef\n\nNEF nicht lesbar ("));
    QCOMPARE(geoeffnet.size(), 1);
    meldung->close();
  }

  // Names as photographers give a shoot's files, with the separators of the result lines in
  // them: each list entry still shows the output's name, the reason or the skip.
  void listeMitTrennzeichenImNamen() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner quelle, ziel;
#if defined(_WIN32)
    const std::string gut = "2024-05-01 - Hochzeit - 001.NEF", kaputt = "2024-05-01 - Hochzeit - 002.NEF";
#else
    const std::string gut = "2024-05-01: Hochzeit - 001.NEF", kaputt = "2024-05-01 - Hochzeit: 002.NEF";
#endif
    const std::string aktuell = "Kirche, Feier: 003 - b.NEF";
    std::filesystem::copy_file(test::rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / gut);
    std::filesystem::copy_file(test::rohdatei("nikon-d1-truncated-2000000.nef"), quelle / kaputt);
    std::filesystem::copy_file(test::rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / aktuell);
    const std::string aktuell_aus = "Kirche, Feier: 003 - b_4k.jpg";
    std::ofstream(ziel / aktuell_aus) << "schon da";
    std::filesystem::last_write_time(ziel / aktuell_aus, std::filesystem::last_write_time(quelle / aktuell) +
                                                             std::chrono::hours(1));
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(pfad_utf8(ziel.pfad())));
    kind<QCheckBox>(f, "chk_ueberspringen")->setChecked(true);
    f.dateien_uebernehmen({QString::fromStdString(pfad_utf8(quelle / gut)), QString::fromStdString(pfad_utf8(quelle / kaputt)),
                           QString::fromStdString(pfad_utf8(quelle / aktuell))});
    f.start();
    QVERIFY(warten_bis_fertig(f));
    auto* liste = kind<QListWidget>(f, "liste");
    QCOMPARE(liste->count(), 3);
    const QString gut_aus = QString::fromStdString(gut.substr(0, gut.size() - 4) + "_4k.jpg");
    QCOMPARE(liste->item(0)->text(), QString::fromStdString(gut) + QString::fromUtf8(" → ") + gut_aus);
    QVERIFY2(liste->item(1)->text().startsWith(QString::fromStdString(kaputt) + ": NEF nicht lesbar ("),
             qPrintable(liste->item(1)->text()));
    QCOMPARE(liste->item(2)->text(), QString::fromStdString(aktuell) + QString::fromUtf8(": übersprungen"));
  }

  void stoppBeendetDenLaufOhneReste() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ziel;
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(ziel.pfad().string()));
    const QString nef = QString::fromStdString(test::rohdatei("nikon-d1-12bit-uncompressed.nef").string());
    f.dateien_uebernehmen({nef, nef, nef, nef});
    f.start();
    QVERIFY(kind<QPushButton>(f, "btn_stopp")->isEnabled());
    kind<QPushButton>(f, "btn_stopp")->click();
    QVERIFY(!kind<QPushButton>(f, "btn_stopp")->isEnabled());
    QVERIFY(kind<QProgressBar>(f, "fortschritt")->format().startsWith("stoppt"));
    QVERIFY(warten_bis_fertig(f));
    QCOMPARE(f.windowTitle(), QString::fromUtf8("gestoppt – Quorvel"));
    // The file under way (if any) is finished; the others are not begun and the log says so.
    const auto dateien = test::dateien_in(ziel.pfad());
    QVERIFY(dateien.size() <= 1);
    for (const auto& d : dateien) QVERIFY(d.ends_with("_4k.jpg"));
    const int rest = 4 - static_cast<int>(dateien.size());
    const QString gestoppt = rest == 1 ? QString("Gestoppt: 1 Datei nicht konvertiert.")
                                       : QString("Gestoppt: %1 Dateien nicht konvertiert.").arg(rest);
    QVERIFY2(log_zeilen(f).contains(gestoppt), qPrintable(log_zeilen(f).join('\n')));
    QCOMPARE(log_zeilen(f).count("  nicht konvertiert: nikon-d1-12bit-uncompressed.nef"), rest);
    QCOMPARE(kind<QProgressBar>(f, "fortschritt")->format(),
             QString::fromUtf8("gestoppt – %1 nicht konvertiert").arg(rest));
    auto* raster = kind<Vorschauraster>(f, "raster");
    for (int i = 4 - rest; i < 4; ++i) QCOMPARE(raster->zustand(i), Kachelzustand::nicht_konvertiert);
    // In English, the bar, the title, the list and the tiles say it in English.
    kind<QPushButton>(f, "btn_sprache")->click();
    QCOMPARE(kind<QProgressBar>(f, "fortschritt")->format(), QString::fromUtf8("stopped – %1 not converted").arg(rest));
    QCOMPARE(f.windowTitle(), QString::fromUtf8("stopped – Quorvel"));
    QCOMPARE(kind<QListWidget>(f, "liste")->item(3)->text(), QString("not converted: nikon-d1-12bit-uncompressed.nef"));
    QVERIFY(raster->item(3)->toolTip().endsWith("not converted"));
    // Entries that are not the point keep a readable contrast against the background.
    const QColor grau = kind<QListWidget>(f, "liste")->item(3)->foreground().color();
    auto leuchte = [](const QColor& c) {
      auto kanal = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * kanal(c.redF()) + 0.7152 * kanal(c.greenF()) + 0.0722 * kanal(c.blueF());
    };
    const double l1 = leuchte(grau), l2 = leuchte(kind<QListWidget>(f, "liste")->palette().color(QPalette::Base));
    QVERIFY((std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05) >= 4.5);
    set_sprache("de");
  }

  // A converted file chosen in the grid: its result beside the raw's preview, 1:1 on a click,
  // its line below; for Ultra HDR the gain map's lift in orange. A failed file shows nothing
  // beside the grid.
  void ergebnisNebenDerVorschau() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ziel;
    Hauptfenster f;
    f.resize(1600, 1000);
    f.show();
    kind<QLineEdit>(f, "v_ziel")->setText(QString::fromStdString(pfad_utf8(ziel.pfad())));
    kind<QRadioButton>(f, "rb_ultrahdr")->setChecked(true);
    f.dateien_uebernehmen({QString::fromStdString(pfad_utf8(test::rohdatei("nikon-d1-synthetic-1024x680.nef"))),
                           QString::fromStdString(pfad_utf8(test::rohdatei("nikon-d1-truncated-2000000.nef")))});
    auto* raster = kind<Vorschauraster>(f, "raster");
    auto* ergebnis = kind<Ergebnisansicht>(f, "ergebnis");
    QVERIFY(!ergebnis->isVisible());
    f.start();
    QVERIFY(warten_bis_fertig(f));
    QVERIFY(QTest::qWaitFor([&] { return raster->geladen() == 2; }, 10000));

    raster->setCurrentRow(0);
    QVERIFY(ergebnis->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return ergebnis->geladen(); }, 10000));
    QCOMPARE(ergebnis->ergebnis()->bild().size(), QSize(1024, 680));
    QCOMPARE(kind<Bildflaeche>(f, "raw_bild")->bild().size(), raster->vorschaugroesse(0));
    QVERIFY(kind<QLabel>(f, "ergebnis_zeile")->text().contains("Ultra HDR (+"));

    // The gain map: the sun is lifted, the shadows of the forest are not.
    QVERIFY(ergebnis->hat_gainmap());
    QVERIFY(ergebnis->gainmap_schalter()->isVisible());
    const QImage ohne = ergebnis->ergebnis()->bild().convertToFormat(QImage::Format_RGB888);
    ergebnis->gainmap_schalter()->setChecked(true);
    const QImage mit = ergebnis->ergebnis()->bild().convertToFormat(QImage::Format_RGB888);
    int geaendert = 0, gleich = 0;
    for (int y = 0; y < mit.height(); y += 4)
      for (int x = 0; x < mit.width(); x += 4) (mit.pixel(x, y) != ohne.pixel(x, y) ? geaendert : gleich)++;
    QVERIFY2(geaendert > 0 && gleich > 0, qPrintable(QString("%1 changed, %2 kept").arg(geaendert).arg(gleich)));

    // 1:1 by the button, back by a click into the picture.
    auto* bild = ergebnis->ergebnis();
    kind<QToolButton>(f, "knopf_eins")->click();
    QVERIFY(bild->ist_eins_zu_eins());
    QCOMPARE(bild->widget()->size(), QSize(1024, 680));
    QTest::mouseClick(bild->widget(), Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(!bild->ist_eins_zu_eins());
    QVERIFY(!kind<QToolButton>(f, "knopf_eins")->isChecked());
    QVERIFY(bild->widget()->width() <= bild->viewport()->width());

    raster->setCurrentRow(1);
    QVERIFY(!ergebnis->isVisible());

    // A tone-mapped file has no gain map to show.
    kind<QRadioButton>(f, "rb_brillant")->setChecked(true);
    f.start();
    QVERIFY(warten_bis_fertig(f));
    raster->setCurrentRow(1);
    raster->setCurrentRow(0);
    QVERIFY(QTest::qWaitFor([&] { return ergebnis->geladen(); }, 10000));
    QVERIFY(!ergebnis->hat_gainmap());
    QVERIFY(!ergebnis->gainmap_schalter()->isVisible());
  }

  // A card's worth of files: every tile is there at once, the previews arrive from the
  // background while the window goes on answering, portrait files stand upright, and a file
  // without a preview gets a grey tile that says so.
  void rasterZeigtDieVorschauen() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ordner;
    QStringList dateien;
    for (int i = 0; i < 298; ++i) {
      const auto pfad = ordner / fmt::format("DSC_{:04}.NEF", i);
      std::filesystem::copy_file(test::rohdatei("nikon-d1-synthetic-64x48.nef"), pfad);
      dateien.push_back(QString::fromStdString(pfad_utf8(pfad)));
    }
    dateien.push_back(QString::fromStdString(pfad_utf8(test::rohdatei("nikon-d1-synthetic-1024x680-orientation6.nef"))));
    dateien.push_back(QString::fromStdString(pfad_utf8(test::rohdatei("nikon-d70-stripped-no-pixels.nef"))));
    Hauptfenster f;
    f.show();
    auto* raster = kind<Vorschauraster>(f, "raster");
    QCOMPARE(kind<QTabWidget>(f, "ansichten")->currentWidget(), static_cast<QWidget*>(kind<QSplitter>(f, "bilder")));
    f.dateien_uebernehmen(dateien);
    QCOMPARE(raster->count(), 300);
    QCOMPARE(raster->geladen(), 0);  // nothing is read on the window's thread
    QCOMPARE(raster->item(299)->text(), QString("nikon-d70-stripped-no-pixels.nef"));

    // The window answers what is posted to it while the grid fills: a probe goes to the back of
    // its queue, behind the previews that have arrived, and is answered before the last one.
    int beantwortet_waehrend = 0;
    qint64 laengste = 0;
    while (raster->geladen() < 300) {
      QElapsedTimer uhr;
      uhr.start();
      bool da = false;
      QMetaObject::invokeMethod(&f, [&] {
        da = true;
        laengste = std::max(laengste, uhr.elapsed());
        if (raster->geladen() < 300) ++beantwortet_waehrend;
      }, Qt::QueuedConnection);
      QVERIFY(QTest::qWaitFor([&] { return da; }, 60000));
      QTest::qWait(5);
    }
    QVERIFY(beantwortet_waehrend > 0);
    qInfo("300 previews: %d probes answered while loading, the longest wait %lld ms", beantwortet_waehrend, laengste);

    QCOMPARE(raster->vorschaugroesse(0), QSize(64, 48));
    QCOMPARE(raster->vorschaugroesse(298), QSize(106, 160));  // upright
    QVERIFY(raster->vorschaugroesse(299).isEmpty());
    QVERIFY(raster->item(299)->toolTip().endsWith("keine Vorschau in der Datei"));
    // The portrait tile: its picture centred, upright, with room left and right.
    const QImage hoch = raster->kachelbild(298);
    QCOMPARE(qAlpha(hoch.pixel(2, hoch.height() / 2)), 0);
    QVERIFY(qAlpha(hoch.pixel(hoch.width() / 2, 2)) > 0);

    // At the smallest window two rows of tiles are in view.
    f.resize(760, 580);
    QCoreApplication::processEvents();
    const QRect erste = raster->visualItemRect(raster->item(0));
    const int je_zeile = raster->viewport()->width() / std::max(1, raster->gridSize().width());
    const QRect zweite = raster->visualItemRect(raster->item(je_zeile));
    QVERIFY2(zweite.top() > erste.top() && zweite.bottom() <= raster->viewport()->height(),
             qPrintable(QString("second row %1..%2, view %3").arg(zweite.top()).arg(zweite.bottom()).arg(raster->viewport()->height())));

    // A new choice drops what was left of the old one's loading.
    f.dateien_uebernehmen({dateien.front()});
    QCOMPARE(raster->count(), 1);
    QVERIFY(QTest::qWaitFor([&] { return raster->geladen() == 1; }, 10000));
  }

  // Qt's file dialog writes its history and last folder into the user's Qt settings: after one
  // of the window's dialogs they hold what they held before, and no file is left where there
  // was none.
  void dateidialogHinterlaesstKeineEinstellungen() {
    test::TempOrdner temp;
    const QString ordner = QString::fromStdString(pfad_utf8(temp.pfad()));
    auto inhalt = [] {
      const QSettings qt(QSettings::UserScope, "QtProject");
      QStringList werte;
      for (const QString& key : qt.allKeys()) werte.push_back(key + "=" + qt.value(key).toString());
      return werte;
    };
    auto dialog = [&] {
      const DialogSpuren spuren;
      QFileDialog d(nullptr, "x", ordner);
      d.setOption(QFileDialog::DontUseNativeDialog);
      d.setHistory({ordner});
    };
    const QString datei = QSettings(QSettings::UserScope, "QtProject").fileName();
    [[maybe_unused]] const bool war_da = QFileInfo::exists(datei);
    const QStringList vorher = inhalt();
    dialog();
    QCOMPARE(inhalt(), vorher);
#if !defined(_WIN32)
    QCOMPARE(QFileInfo::exists(datei), war_da);
#endif
    // Settings another Qt program left stay as they were.
    {
      QSettings qt(QSettings::UserScope, "QtProject");
      qt.setValue("FileDialog/lastVisited", "file:///anderes-programm");
    }
    const QStringList fremd = inhalt();
    dialog();
    QCOMPARE(inhalt(), fremd);
    QVERIFY(!inhalt().join('\n').contains(ordner));
    // What the test put there goes again.
    QSettings qt(QSettings::UserScope, "QtProject");
    qt.clear();
    for (const QString& zeile : vorher) qt.setValue(zeile.section('=', 0, 0), zeile.section('=', 1));
    qt.sync();
#if !defined(_WIN32)
    if (!war_da) QFile::remove(datei);
#endif
  }

  void qtTexteFolgenDerSprache() {
    Hauptfenster f;
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Suchen in:"));
    kind<QPushButton>(f, "btn_sprache")->click();
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Look in:"));
    kind<QPushButton>(f, "btn_sprache")->click();
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Suchen in:"));
  }
};

}  // namespace quorvel

QTEST_MAIN(quorvel::FensterTest)
#include "fenster_test.moc"
