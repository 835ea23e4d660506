#include "develop/ausgabe/schaerfen.h"

#include "develop/ausgabe/opencv_aufruf.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr int STREIFEN = 64;  // rows per strip: the strip's buffers stay in the cache

// The blur's reach in rows: OpenCV's kernel size for a float image and this sigma.
int reichweite(double sigma) { return (cvRound(sigma * 4 * 2 + 1) | 1) / 2; }

// A strip's working images. One set serves all strips of a thread (see Schaerfvorrat): the heap
// then hands out the same pages again instead of fresh ones that must be faulted in (slow on
// Windows, whose heap returns large blocks to the system at once). Each is kept at the size of a whole strip
// with its margins, and a strip works in a view of the rows it needs: OpenCV writes into a
// view of the right size as it is, where an image of another size (the first and last strips
// of a picture are shorter) would be allocated anew, every time the height changes. The view
// is an image of its own over the kept memory, not a region of it: the blur reads beyond the
// region it is given, within the image the region lies in, and must find the strip's end there.
struct Arbeitsbilder {
  cv::Mat rgb, lab, hell, unscharf, aus;
};

// The first rows of a thread's working image, taken anew where it is too small. An allocation
// that failed leaves the image with its size but without data: that one is taken anew too.
cv::Mat zeilen_von(cv::Mat& bild, int zeilen, int hoechstens, int spalten, int typ) {
  if (!bild.data || bild.rows < zeilen || bild.cols != spalten || bild.type() != typ)
    bild.create(std::max(zeilen, hoechstens), spalten, typ);
  return cv::Mat(zeilen, spalten, typ, bild.data);
}

// Sharpens rows [y0, y1) of quelle into ziel, reading `rand` rows beyond on either side where
// the image has them. Every step works per pixel or per column of rows that are all present,
// so a strip gives the very values of the whole image at once.
void streifen_schaerfen(const Srgb8Bild& quelle, Srgb8Bild& ziel, int y0, int y1, int rand,
                        double staerke, double sigma, Arbeitsbilder& b) {
  const int a = std::max(0, y0 - rand), e = std::min(quelle.hoehe, y1 + rand);
  const int hoechstens = STREIFEN + 2 * rand, breite = quelle.breite;
  const cv::Mat rgb8(e - a, breite, CV_8UC3,
                     const_cast<std::uint8_t*>(quelle.daten.data()) +
                         static_cast<std::size_t>(a) * static_cast<std::size_t>(breite) * 3);
  // An 8-bit L*a*b* round trip alone moves most colours by a level or more; in float it is
  // exact to well under one level.
  cv::Mat rgb = zeilen_von(b.rgb, e - a, hoechstens, breite, CV_32FC3);
  rgb8.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
  cv::Mat lab_rand = zeilen_von(b.lab, e - a, hoechstens, breite, CV_32FC3);
  cv::cvtColor(rgb, lab_rand, cv::COLOR_RGB2Lab);

  // The rows beyond the strip are read by the blur only: it takes them from around its region
  // of L, as it would from the whole image. Everything after it works on the strip's own rows.
  const cv::Range eigene(y0 - a, y1 - a);
  cv::Mat hell_rand = zeilen_von(b.hell, e - a, hoechstens, breite, CV_32FC1);
  cv::extractChannel(lab_rand, hell_rand, 0);
  cv::Mat hell = hell_rand.rowRange(eigene);
  cv::Mat unscharf = zeilen_von(b.unscharf, y1 - y0, hoechstens, breite, CV_32FC1);
  cv::GaussianBlur(hell, unscharf, cv::Size(0, 0), sigma, sigma);
  cv::addWeighted(hell, 1.0 + staerke, unscharf, -staerke, 0.0, hell);
  cv::min(hell, 100.0, hell);
  cv::max(hell, 0.0, hell);
  cv::Mat lab = lab_rand.rowRange(eigene);
  cv::insertChannel(hell, lab, 0);
  cv::Mat aus = zeilen_von(b.aus, y1 - y0, hoechstens, breite, CV_32FC3);
  cv::cvtColor(lab, aus, cv::COLOR_Lab2RGB);

  // × 255 + 0.5, truncated and saturated once: convertTo would round half to even instead.
  const std::size_t n = static_cast<std::size_t>(y1 - y0) * static_cast<std::size_t>(breite) * 3;
  const float* s = aus.ptr<float>(0);
  std::uint8_t* d = ziel.daten.data() + static_cast<std::size_t>(y0) * static_cast<std::size_t>(breite) * 3;
  for (std::size_t i = 0; i < n; ++i)
    d[i] = static_cast<std::uint8_t>(std::clamp(s[i] * 255.0f + 0.5f, 0.0f, 255.0f));
}

std::once_flag vorbereitet;

// One pixel there and back: OpenCV fills its conversion tables on the first use.
void lab_tabellen_fuellen() noexcept {
  try {
    cv::Mat rgb(1, 1, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)), lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
  } catch (...) {
    // the sharpening itself will meet and report whatever went wrong
  }
}

}  // namespace

struct Schaerfvorrat::Saetze {
  std::vector<Arbeitsbilder> je_faden;  // by the thread's number in the team
};

Schaerfvorrat::Schaerfvorrat() : s_(std::make_unique<Saetze>()) {}
Schaerfvorrat::~Schaerfvorrat() = default;

void Schaerfvorrat::leeren() noexcept { s_->je_faden.clear(); }

void schaerfen_vorbereiten() noexcept {
  try {
    std::call_once(vorbereitet, lab_tabellen_fuellen);
  } catch (...) {
    // the sharpening itself will meet and report whatever went wrong
  }
}

Zeilenstand::Zeilenstand(int hoehe)
    : hoehe_(hoehe), fertig_(static_cast<std::size_t>((std::max(hoehe, 0) + STREIFEN - 1) / STREIFEN), 0) {}

int Zeilenstand::warten(int zeilen) {
  zeilen = std::min(zeilen, hoehe_);
  std::unique_lock lock(sperre_);
  geaendert_.wait(lock, [&] { return ende_ || vorne_ * STREIFEN >= zeilen; });
  if (vorne_ * STREIFEN < zeilen) throw std::runtime_error("sharpening ended early");
  return std::min(vorne_ * STREIFEN, hoehe_);
}

void Zeilenstand::streifen_fertig(int streifen) {
  {
    std::lock_guard lock(sperre_);
    fertig_[static_cast<std::size_t>(streifen)] = 1;
    while (vorne_ < static_cast<int>(fertig_.size()) && fertig_[static_cast<std::size_t>(vorne_)]) ++vorne_;
  }
  geaendert_.notify_all();
}

void Zeilenstand::beendet() noexcept {
  {
    std::lock_guard lock(sperre_);
    ende_ = true;
  }
  geaendert_.notify_all();
}

void ausgabe_schaerfen_nach(const Srgb8Bild& quelle, Srgb8Bild& ziel, double staerke,
                            Zeilenstand* stand, double sigma, Schaerfvorrat* vorrat) {
  try {
    // The tables are filled by one thread before any strip reads them.
    schaerfen_vorbereiten();
    const int rand = reichweite(sigma);
    const int streifen = (quelle.hoehe + STREIFEN - 1) / STREIFEN;
    std::optional<Schaerfvorrat> eigener;  // for this call alone, where none is given
    std::vector<Arbeitsbilder>& saetze = (vorrat ? *vorrat : eigener.emplace()).s_->je_faden;
    opencv_aufruf([&] {
      // A few chunks per thread, which it takes from the top down, each thread in its own set
      // of working images.
      const int faeden = std::max(1, cv::getNumThreads());
      if (saetze.size() < static_cast<std::size_t>(faeden)) saetze.resize(static_cast<std::size_t>(faeden));
      const double stuecke = faeden * 4.0;
      cv::parallel_for_(cv::Range(0, streifen), [&](const cv::Range& r) {
        const auto nummer = static_cast<std::size_t>(std::max(0, cv::getThreadNum()));
        Arbeitsbilder fuer_diesen;  // a thread beyond the team's count, should there be one
        Arbeitsbilder& b = nummer < saetze.size() ? saetze[nummer] : fuer_diesen;
        for (int k = r.start; k < r.end; ++k) {
          streifen_schaerfen(quelle, ziel, k * STREIFEN, std::min(quelle.hoehe, (k + 1) * STREIFEN),
                             rand, staerke, sigma, b);
          if (stand) stand->streifen_fertig(k);
        }
      }, stuecke);
    });
  } catch (...) {
    if (stand) stand->beendet();
    throw;
  }
  if (stand) stand->beendet();  // all strips are in: a waiter that wants more wakes too
}

Srgb8Bild ausgabe_schaerfen(Srgb8Bild srgb8, double staerke, double sigma, Schaerfvorrat* vorrat) {
  if (staerke <= 0.0 || srgb8.daten.empty()) return srgb8;
  Srgb8Bild out = bild_roh<Srgb8Bild>(srgb8.breite, srgb8.hoehe);
  ausgabe_schaerfen_nach(srgb8, out, staerke, nullptr, sigma, vorrat);
  return out;
}

}  // namespace quorvel
