#include "develop/schaerfen.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quorvel {

Srgb8Bild ausgabe_schaerfen(Srgb8Bild srgb8, double staerke, double sigma) {
  if (staerke <= 0.0 || srgb8.daten.empty()) return srgb8;
  cv::Mat rgb8(srgb8.hoehe, srgb8.breite, CV_8UC3, srgb8.daten.data());

  // An 8-bit L*a*b* round trip alone moves most colours by a level or more; in float it is
  // exact to well under one level.
  cv::Mat rgb;
  rgb8.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
  cv::Mat lab;
  cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
  rgb.release();

  cv::Mat ebenen[3];
  cv::split(lab, ebenen);
  cv::Mat unscharf;
  cv::GaussianBlur(ebenen[0], unscharf, cv::Size(0, 0), sigma, sigma);
  cv::addWeighted(ebenen[0], 1.0 + staerke, unscharf, -staerke, 0.0, ebenen[0]);
  cv::min(ebenen[0], 100.0, ebenen[0]);
  cv::max(ebenen[0], 0.0, ebenen[0]);
  cv::merge(ebenen, 3, lab);

  cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
  // × 255 + 0.5, truncated and saturated once: convertTo would round half to even instead.
  Srgb8Bild out = bild_anlegen<Srgb8Bild>(srgb8.breite, srgb8.hoehe);
  const auto* s = rgb.ptr<float>();
  std::uint8_t* d = out.daten.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(out.daten.size());
#pragma omp parallel for simd schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i)
    d[i] = static_cast<std::uint8_t>(std::clamp(s[i] * 255.0f + 0.5f, 0.0f, 255.0f));
  return out;
}

}  // namespace quorvel
