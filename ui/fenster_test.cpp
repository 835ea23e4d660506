#include "ui/fenster.h"

#include "app/plattform.h"
#include "texte/texte.h"
#include "texte/utf8.h"
#include "testhilfe/testhilfe.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>
#include <QtTest>

#include <fstream>
#include <functional>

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
        {"lbl_hdr", {2, 0, 1, 1}},     {"rb_brillant", {2, 1, 1, 1}},  {"rb_ultrahdr", {2, 2, 1, 1}},
        {"rb_neutral", {2, 3, 1, 1}},  {"lbl_groesse", {3, 0, 1, 1}},  {"rb_tv", {3, 1, 1, 1}},
        {"rb_kante", {3, 2, 1, 1}},    {"rb_original", {3, 3, 1, 1}},  {"lbl_q", {4, 0, 1, 2}},
        {"v_q", {4, 2, 1, 2}},         {"lbl_schaerfe", {5, 0, 1, 2}}, {"v_schaerfe", {5, 2, 1, 2}},
        {"chk_exif", {6, 0, 1, 2}},    {"btn_start", {7, 0, 1, 4}},    {"log", {8, 0, 1, 4}}};
    for (const auto& [name, z] : erwartet) QVERIFY2(zelle(f, name) == z, name);
    auto* raster = f.findChild<QGridLayout*>();
    QCOMPARE(raster->columnStretch(2), 1);
    QCOMPARE(raster->rowStretch(8), 1);
    QCOMPARE(kind<QSlider>(f, "v_q")->value(), kind<QSlider>(f, "v_q")->maximum());
    QVERIFY(kind<QRadioButton>(f, "rb_brillant")->isChecked());
    QVERIFY(kind<QRadioButton>(f, "rb_tv")->isChecked());
    QVERIFY(kind<QCheckBox>(f, "chk_exif")->isChecked());
    QVERIFY(kind<QLineEdit>(f, "v_ziel")->text().endsWith("NEF_4K"));
  }

  void texteInBeidenSprachen() {
    Hauptfenster f;
    QCOMPARE(text(f, "btn_sprache"), QString("EN"));
    QCOMPARE(text(f, "btn_start"), QString::fromUtf8("▶  Konvertieren"));
    QCOMPARE(text(f, "rb_tv"), QString::fromUtf8("4K-TV einpassen (3840×2160)"));
    QCOMPARE(text(f, "lbl_dateien"), QString("keine Dateien gewaehlt"));
    kind<QPushButton>(f, "btn_sprache")->click();
    const std::pair<const char*, const char*> englisch[] = {
        {"btn_sprache", "DE"}, {"btn_nef", "NEF files …"}, {"btn_ordner", "Folder …"},
        {"lbl_dateien", "no files selected"}, {"lbl_ziel", "Target folder:"}, {"lbl_hdr", "HDR:"},
        {"rb_brillant", "Brilliant (tone mapping)"}, {"rb_ultrahdr", "Ultra HDR (gain map)"},
        {"rb_neutral", "Neutral"}, {"lbl_groesse", "Size:"}, {"rb_tv", "Fit 4K TV (3840×2160)"},
        {"rb_kante", "Long edge 3840"}, {"rb_original", "Original"},
        {"lbl_q", "JPEG quality (100 = maximum, 4:4:4):"},
        {"lbl_schaerfe", "Output sharpening (0 = off):"}, {"chk_exif", "Copy EXIF from the NEF"},
        {"btn_start", "▶  Convert"}};
    for (const auto& [name, t] : englisch) QCOMPARE(text(f, name), QString::fromUtf8(t));
    QCOMPARE(log_zeilen(f).first(), QString("Quorvel v1.1 - bereit."));  // old lines stay
    kind<QPushButton>(f, "btn_sprache")->click();
    QCOMPARE(text(f, "btn_sprache"), QString("EN"));
  }

  void auswahlTexteFuerDateienUndOrdner() {
    Hauptfenster f;
    f.dateien_uebernehmen({"/x/a.nef", "/x/b.NEF"});
    QCOMPARE(text(f, "lbl_dateien"), QString("2 Datei(en) gewaehlt"));
    f.dateien_uebernehmen({});  // cancelled
    QCOMPARE(f.dateien().size(), std::size_t{2});

    test::TempOrdner ordner;
    for (const char* n : {"b.nef", "A.NRW", "c.NeF", "d.jpg", "e.nef.txt"}) test::datei_schreiben(ordner / n, {1});
    std::filesystem::create_directories(ordner / "unter.nef");
    test::datei_schreiben(ordner / "unter.nef" / "tief.nef", {1});
    f.ordner_uebernehmen(QString::fromStdString(ordner.pfad().string()));
    QCOMPARE(text(f, "lbl_dateien"), QString("3 NEF(s) aus Ordner"));
    const std::vector<std::string> erwartet = {(ordner / "A.NRW").string(), (ordner / "b.nef").string(),
                                               (ordner / "c.NeF").string()};
    QCOMPARE(f.dateien(), erwartet);

    test::TempOrdner leer;
    f.ordner_uebernehmen(QString::fromStdString(leer.pfad().string()));
    QCOMPARE(text(f, "lbl_dateien"), QString("0 NEF(s) aus Ordner"));
    f.start();
    QCOMPARE(log_zeilen(f).last(), QString("Bitte zuerst NEF-Dateien oder einen Ordner waehlen."));
    QVERIFY(kind<QPushButton>(f, "btn_start")->isEnabled());
  }

  void startOhneAuswahlBittetUmDateien() {
    Hauptfenster f;
    kind<QPushButton>(f, "btn_start")->click();
    QCOMPARE(log_zeilen(f).last(), QString("Bitte zuerst NEF-Dateien oder einen Ordner waehlen."));
    QVERIFY(!f.laeuft());
  }

  // Closing the window during a run hides it at once and leaves the worker alone (main then
  // ends the program under the write lock); whatever the worker still writes is complete.
  void schliessenWaehrendEinesLaufsLaesstNurGanzeDateien() {
    if (test::rohdaten().empty()) QSKIP("raw test files not found at " QUORVEL_ROHDATEN_DIR);
    test::TempOrdner ziel;
    auto* f = new Hauptfenster;
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    kind<QLineEdit>(*f, "v_ziel")->setText(QString::fromStdString(ziel.pfad().string()));
    const QString nef = QString::fromStdString(test::rohdatei("nikon-d1-12bit-uncompressed.nef").string());
    f->dateien_uebernehmen({nef, nef, nef});
    f->show();
    kind<QPushButton>(*f, "btn_start")->click();
    QVERIFY(f->close());
    QVERIFY(!f->isVisible());
    QVERIFY(warten_bis_fertig(*f));
    const auto dateien = test::dateien_in(ziel.pfad());
    QCOMPARE(dateien.size(), std::size_t{1});  // the same file three times: one output
    for (const auto& datei : dateien) {
      QVERIFY(datei.ends_with("_4k.jpg"));
      QCOMPARE(test::jpeg_dekodieren(test::datei_lesen(ziel / datei)).breite, 2012);
    }
    delete f;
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
    QVERIFY(warten_bis_fertig(f));
    const QStringList z = log_zeilen(f).mid(2);
    QCOMPARE(z.size(), 8);
    QCOMPARE(z[0], QString("[1/2] nikon-d1-synthetic-64x48.nef"));
    QCOMPARE(z[1], QString::fromUtf8("nikon-d1-synthetic-64x48.nef: RAW entwickeln (16 Bit, linear) …"));
    QVERIFY(z[2].startsWith("nikon-d1-synthetic-64x48_4k.jpg: 64x48, Q100 4:4:4, neutral"));
    QCOMPARE(z[3], QString("[2/2] nikon-d1-synthetic-1024x680.nef"));
    QVERIFY(z[5].startsWith("nikon-d1-synthetic-1024x680_4k.jpg: 1024x680"));
    QCOMPARE(z[6], QString("2 konvertiert, 0 Fehler"));
    QCOMPARE(z[7], QString::fromUtf8("— fertig —"));
    QCOMPARE(kind<QProgressBar>(f, "fortschritt")->value(), 2);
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
    QCOMPARE(log_zeilen(f)[log_zeilen(f).size() - 2], QString("2 converted, 0 failed"));
    QVERIFY(log_zeilen(f)[log_zeilen(f).size() - 3].contains("neutral"));
    set_sprache("de");
  }

  void reglerZeigenIhrenWert() {
    Hauptfenster f;
    QCOMPARE(text(f, "wert_q"), QString("100"));
    QCOMPARE(text(f, "wert_schaerfe"), QString("0.30"));
    kind<QSlider>(f, "v_q")->setValue(9950);  // one arrow key below the top: quality 99
    kind<QSlider>(f, "v_schaerfe")->setValue(455);
    QCOMPARE(text(f, "wert_q"), QString("99"));
    QCOMPARE(text(f, "wert_schaerfe"), QString("0.46"));
    QCOMPARE(zelle(f, "wert_q"), (std::array<int, 4>{4, 2, 1, 2}));
  }

  void zielMitTildeUndLeeresZiel() {
    Hauptfenster f;
    kind<QLineEdit>(f, "v_ziel")->setText("~/Bilder/4K");
    QCOMPARE(f.ziel(), heim_ordner() / "Bilder" / "4K");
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
    QCOMPARE(text(f, "lbl_dateien"), QString("2 NEF(s) aus Ordner"));
    fallen_lassen({o + "/Grüße ß.nef", o + "/notiz.txt"});
    QCOMPARE(text(f, "lbl_dateien"), QString("1 Datei(en) gewaehlt"));
    QCOMPARE(f.dateien().size(), std::size_t{1});
    // Compared as paths: a dropped URL has forward slashes, a Windows path backslashes.
    QCOMPARE(utf8_pfad(f.dateien().front()), ordner / utf8_pfad("Grüße ß.nef"));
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
    QCOMPARE(z[z.size() - 3], QString("1 konvertiert, 1 Fehler"));
    QCOMPARE(z[z.size() - 2], QString("  fehlgeschlagen: nikon-d1-truncated-2000000.nef"));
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
    QVERIFY(warten_bis_fertig(f));
    // The file under way (if any) is finished; the others are not begun and the log says so.
    const auto dateien = test::dateien_in(ziel.pfad());
    QVERIFY(dateien.size() <= 1);
    for (const auto& d : dateien) QVERIFY(d.ends_with("_4k.jpg"));
    const QString gestoppt = QString("Gestoppt: %1 Datei(en) nicht konvertiert.").arg(4 - dateien.size());
    QVERIFY2(log_zeilen(f).contains(gestoppt), qPrintable(log_zeilen(f).join('\n')));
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
