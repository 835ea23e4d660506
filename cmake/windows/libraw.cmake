# LibRaw's thread-safe library (libraw_r) for the MinGW cross build: the sources of its
# Makefile.am, OpenMP on, static, installed with a pkg-config file like Debian's.
cmake_minimum_required(VERSION 3.16)
project(libraw VERSION 0.20.2 LANGUAGES CXX)
find_package(OpenMP REQUIRED COMPONENTS CXX)

file(STRINGS Makefile.am zeilen)
set(in_liste OFF)
set(quellen)
foreach(z IN LISTS zeilen)
  if(z MATCHES "^lib_libraw_a_SOURCES")
    set(in_liste ON)
  endif()
  if(in_liste)
    string(REGEX MATCHALL "src/[A-Za-z0-9_/]+\\.cpp" dateien "${z}")
    list(APPEND quellen ${dateien})
    if(NOT z MATCHES "\\\\[ \t]*$")
      break()
    endif()
  endif()
endforeach()
list(LENGTH quellen n)
if(n LESS 50)
  message(FATAL_ERROR "LibRaw source list not found in Makefile.am (${n} files)")
endif()

add_library(raw_r STATIC ${quellen})
target_include_directories(raw_r PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(raw_r PRIVATE LIBRAW_NODLL LIBRAW_BUILDLIB)
target_compile_options(raw_r PRIVATE -w)
target_link_libraries(raw_r PRIVATE OpenMP::OpenMP_CXX)

install(TARGETS raw_r ARCHIVE DESTINATION lib)
install(DIRECTORY libraw/ DESTINATION include/libraw FILES_MATCHING PATTERN "*.h")
file(WRITE ${CMAKE_BINARY_DIR}/libraw_r.pc "prefix=${CMAKE_INSTALL_PREFIX}
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libraw
Description: Raw image decoder library (thread-safe)
Version: 0.20.2
Libs: -L\${libdir} -lraw_r -fopenmp -lws2_32
Cflags: -I\${includedir}/libraw -I\${includedir} -DLIBRAW_NODLL -fopenmp
")
install(FILES ${CMAKE_BINARY_DIR}/libraw_r.pc DESTINATION lib/pkgconfig)
