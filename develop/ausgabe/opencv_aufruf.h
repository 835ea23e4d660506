#pragma once
// The boundary to OpenCV for the stages that use it (included only by their .cpp files).

#include "texte/texte.h"

#include <opencv2/core.hpp>

#include <new>
#include <stdexcept>
#include <string>

namespace quorvel {

// Runs f; an OpenCV exception comes back as std::bad_alloc when memory ran out, otherwise as a
// std::runtime_error with OpenCV's own words, without the source paths its what() carries.
template <class F>
auto opencv_aufruf(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const cv::Exception& e) {
    if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
    throw std::runtime_error(T("opencv_fehler", fmt::arg("e", std::string(e.err))));
  }
}

}  // namespace quorvel
