/*
 * Turns the events of a run into a progress bar's value, text and colour, plus a short string for
 * the title. The calls are expected in the order beginnen, then datei_beginnt and datei_fertig for
 * the files, then beenden; vergessen afterwards clears the stored end. Progress calls store their
 * state and let anzeigen draw from it, and a one-second timer repeats that drawing during the run.
 * A stored end takes precedence over the running state in anzeigen, so beginnen has to clear it.
 */
#include "ui/laufanzeige.h"

#include "texte/texte.h"
#include "ui/farben.h"

#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// "1:05" or "12:30" for a number of seconds (hours as "1:02:03").
std::string dauer(double sekunden) {
  // Rounding comes before the split, so 59.6 becomes "1:00" and not "0:60"; an overrun estimate,
  // being negative, shows as "0:00".
  const long s = std::lround(std::max(0.0, sekunden));
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

std::optional<double> restzeit(double seit_erster_fertig, int fertig, int gesamt) {
  // One finished file gives no interval to average, and fertig - 1 would be a zero divisor.
  if (fertig < 2 || gesamt < fertig) return std::nullopt;
  // With 3 of 8 finished, 20 s after the first: 20 / 2 * 5 = 50 s.
  return seit_erster_fertig / (fertig - 1) * (gesamt - fertig);
}

Laufanzeige::Laufanzeige(QProgressBar* balken) : QObject(balken), balken_(balken) {
  takt_.setInterval(1000);
  connect(&takt_, &QTimer::timeout, this, &Laufanzeige::anzeigen);
}

void Laufanzeige::beginnen(int gesamt) {
  laeuft_ = true;
  stopp_ = false;
  gesamt_ = gesamt;
  nummer_ = fertig_ = 0;
  name_.clear();
  fertig_um_.reset();
  ende_.reset();
  // A range of 0 to 0 would turn the bar into a busy indicator, hence at least 1.
  balken_->setRange(0, std::max(gesamt, 1));
  balken_->setValue(0);
  balken_->setPalette(QPalette());
  takt_.start();
  anzeigen();
  if (titel_geaendert) titel_geaendert();
}

void Laufanzeige::datei_beginnt(int nummer, const QString& name) {
  nummer_ = nummer;
  name_ = name;
  anzeigen();
  if (titel_geaendert) titel_geaendert();
}

// The estimate is renewed at every file's end, and counted down from there.
void Laufanzeige::datei_fertig() {
  ++fertig_;
  const auto jetzt = Uhr::now();
  if (fertig_ == 1) erster_fertig_ = jetzt;
  const auto rest = restzeit(std::chrono::duration<double>(jetzt - erster_fertig_).count(), fertig_, gesamt_);
  // Kept as a point in time, so each timer tick can count down without a new estimate.
  if (rest) fertig_um_ = jetzt + std::chrono::duration_cast<Uhr::duration>(std::chrono::duration<double>(*rest));
  anzeigen();
}

void Laufanzeige::stoppt() {
  if (!laeuft_) return;
  stopp_ = true;
  anzeigen();
}

void Laufanzeige::beenden(int begonnen, int fehler, int nicht_begonnen) {
  laeuft_ = false;
  takt_.stop();
  ende_ = Ende{begonnen, fehler, nicht_begonnen};
  anzeigen();
  if (titel_geaendert) titel_geaendert();
}

void Laufanzeige::vergessen() {
  // During a run the bar belongs to that run and stays untouched.
  if (laeuft_ || !ende_) return;
  ende_.reset();
  balken_->setRange(0, 1);
  balken_->setValue(0);
  balken_->setPalette(QPalette());
  balken_->setFormat(QString());
  if (titel_geaendert) titel_geaendert();
}

void Laufanzeige::anzeigen() {
  if (ende_) {
    // A run with failures or a stop does not end as a plain full bar.
    const Ende& e = *ende_;
    balken_->setValue(e.begonnen);
    QPalette farben;
    // Unstarted files outrank failures: with 2 not begun and 1 failed, the stop is shown. titel
    // tests in the same order.
    if (e.nicht_begonnen > 0) {
      balken_->setFormat(q(T("fortschritt_gestoppt", fmt::arg("n", e.nicht_begonnen))));
      farben.setColor(QPalette::Highlight, QColor(0xd0, 0x8a, 0x1e));
    } else if (e.fehler > 0) {
      balken_->setFormat(q(T("fortschritt_ende_fehler", fmt::arg("n", e.begonnen), fmt::arg("gesamt", gesamt_),
                             fmt::arg("f", e.fehler))));
      farben.setColor(QPalette::Highlight, FEHLER_ROT);
    } else {
      balken_->setFormat(q(T("fortschritt_ende", fmt::arg("n", e.begonnen), fmt::arg("gesamt", gesamt_))));
    }
    balken_->setPalette(farben);
    return;
  }
  if (!laeuft_) return;
  // The fill is the files finished; the text counts as the log does ("3/8": the third file is
  // under way).
  balken_->setValue(std::min(fertig_, gesamt_));
  std::string text;
  if (stopp_) {
    // The name is empty when the stop comes before any file has begun.
    text = name_.isEmpty() ? T("fortschritt_stoppt_gleich")
                           : T("fortschritt_stoppt", fmt::arg("name", name_.toStdString()));
  } else if (nummer_ > 0) {
    text = fmt::format("{}/{} – {}", nummer_, gesamt_, name_.toStdString());
    if (fertig_um_) {
      const double rest = std::chrono::duration<double>(*fertig_um_ - Uhr::now()).count();
      text += " – " + T("fortschritt_rest", fmt::arg("zeit", dauer(rest)));
    }
  }
  balken_->setFormat(q(text));
}

QString Laufanzeige::titel() const {
  // Reads "0/8" until the first file begins.
  if (laeuft_) return QString("%1/%2").arg(std::max(nummer_, 0)).arg(gesamt_);
  if (!ende_) return {};
  if (ende_->nicht_begonnen > 0) return q(T("titel_gestoppt"));
  if (ende_->fehler > 0) return q(T("titel_ende_fehler", fmt::arg("f", ende_->fehler)));
  return q(T("titel_ende", fmt::arg("n", ende_->begonnen), fmt::arg("gesamt", gesamt_)));
}

}  // namespace quorvel
