#pragma once
// The run's progress as the bar and the window's title show it: the file under way and the time
// left (counted down every second between files), a stop taken at once, and the end, which
// stays until the next choice of files; all in the current language.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QProgressBar;

namespace quorvel {

// Seconds left for a run, from the files finished so far: the mean time of a finished file
// after the first (the first also carries the start-up, and the next file's decode overlaps
// the one before), times the files not yet finished. None before the second file is finished.
// seit_erster_fertig: seconds from the first file's end until now.
std::optional<double> restzeit(double seit_erster_fertig, int fertig, int gesamt);

class Laufanzeige : public QObject {
  Q_OBJECT

 public:
  explicit Laufanzeige(QProgressBar* balken);

  void beginnen(int gesamt);
  void datei_beginnt(int nummer, const QString& name);
  void datei_fertig();
  // Stop (or Yes on closing) was taken: no further file begins.
  void stoppt();
  void beenden(int begonnen, int fehler, int nicht_begonnen);
  // A new choice of files: the last run's end is no longer shown.
  void vergessen();
  // The bar's text again, in the current language.
  void anzeigen();

  // The title's first part: "3/8" during a run, the end afterwards; empty otherwise.
  QString titel() const;
  bool laeuft() const { return laeuft_; }
  // Called when the title's part changes.
  std::function<void()> titel_geaendert;

 private:
  using Uhr = std::chrono::steady_clock;
  struct Ende {
    int begonnen = 0, fehler = 0, nicht_begonnen = 0;
  };

  QProgressBar* balken_;
  QTimer takt_;
  bool laeuft_ = false, stopp_ = false;
  int gesamt_ = 0, nummer_ = 0, fertig_ = 0;
  QString name_;
  Uhr::time_point erster_fertig_;
  std::optional<Uhr::time_point> fertig_um_;  // when the run should end, once it can be told
  std::optional<Ende> ende_;
};

}  // namespace quorvel
