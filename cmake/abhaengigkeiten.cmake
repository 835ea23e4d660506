# Every dependency comes from the system (Debian packages): config files where the package
# ships them, pkg-config otherwise, and a direct search for OpenCV's core and imgproc, which
# ship neither on their own.
find_package(PkgConfig REQUIRED)
# LibRaw: the system's, or one built from a LibRaw source tree with its Makefile.dist (the
# other releases users have; scripts/libraw builds them).
set(QUORVEL_LIBRAW_QUELLE "" CACHE PATH
    "LibRaw source tree built with 'make -f Makefile.dist library', used instead of the system's")
add_library(quorvel_libraw INTERFACE)
if(QUORVEL_LIBRAW_QUELLE)
  if(NOT EXISTS "${QUORVEL_LIBRAW_QUELLE}/lib/libraw_r.a")
    message(FATAL_ERROR "no lib/libraw_r.a in ${QUORVEL_LIBRAW_QUELLE}")
  endif()
  find_package(ZLIB REQUIRED)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  target_include_directories(quorvel_libraw SYSTEM BEFORE INTERFACE "${QUORVEL_LIBRAW_QUELLE}")
  target_link_libraries(quorvel_libraw INTERFACE "${QUORVEL_LIBRAW_QUELLE}/lib/libraw_r.a"
                        ZLIB::ZLIB OpenMP::OpenMP_CXX)
else()
  pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
  target_link_libraries(quorvel_libraw INTERFACE PkgConfig::LIBRAW)
endif()
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
# lensfun for the lens corrections. The Windows build links it and its GLib statically: the
# link line then comes from their static pkg-config data, and lensfun's header is told that
# it imports nothing from a DLL.
if(WIN32)
  pkg_check_modules(LENSFUN REQUIRED lensfun)
  add_library(quorvel_lensfun INTERFACE)
  target_include_directories(quorvel_lensfun SYSTEM INTERFACE ${LENSFUN_STATIC_INCLUDE_DIRS})
  target_compile_options(quorvel_lensfun INTERFACE ${LENSFUN_STATIC_CFLAGS_OTHER})
  target_compile_definitions(quorvel_lensfun INTERFACE CONF_LENSFUN_STATIC)
  target_link_libraries(quorvel_lensfun INTERFACE ${LENSFUN_STATIC_LDFLAGS})
else()
  pkg_check_modules(LENSFUN REQUIRED IMPORTED_TARGET lensfun)
  add_library(quorvel_lensfun INTERFACE)
  target_link_libraries(quorvel_lensfun INTERFACE PkgConfig::LENSFUN)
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
