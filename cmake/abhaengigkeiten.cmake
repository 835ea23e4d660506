# Every dependency comes from the system (Debian packages): config files where the package
# ships them, pkg-config otherwise, and a direct search for OpenCV's core and imgproc, which
# ship neither on their own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
# lensfun for the lens corrections. The Windows build's dependencies do not include it (nor the
# GLib it needs) yet: there the program is built without lens corrections, and says so.
if(WIN32)
  pkg_check_modules(LENSFUN IMPORTED_TARGET lensfun)
  if(NOT LENSFUN_FOUND)
    message(WARNING "lensfun not found: building without lens corrections")
  endif()
else()
  pkg_check_modules(LENSFUN REQUIRED IMPORTED_TARGET lensfun)
endif()
find_package(JPEG REQUIRED)
find_package(exiv2 REQUIRED CONFIG)
find_package(fmt REQUIRED CONFIG)
find_package(Boost REQUIRED COMPONENTS program_options CONFIG)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(Threads REQUIRED)

add_library(quorvel_opencv INTERFACE)
if(WIN32)
  # The cross-built static OpenCV brings its config, which also names what it links.
  find_package(OpenCV REQUIRED CONFIG COMPONENTS core imgproc)
  target_include_directories(quorvel_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(quorvel_opencv INTERFACE opencv_imgproc opencv_core)
else()
  find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  find_library(OPENCV_CORE_LIB opencv_core REQUIRED)
  find_library(OPENCV_IMGPROC_LIB opencv_imgproc REQUIRED)
  target_include_directories(quorvel_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
  target_link_libraries(quorvel_opencv INTERFACE ${OPENCV_IMGPROC_LIB} ${OPENCV_CORE_LIB})
endif()
