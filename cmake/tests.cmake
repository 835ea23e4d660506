# One GoogleTest binary per folder, its cases registered with CTest one by one.
find_package(GTest REQUIRED CONFIG)
include(GoogleTest)

if(NOT EXISTS "${QUORVEL_ROHDATEN}")
  message(STATUS "Raw test files not found at ${QUORVEL_ROHDATEN}: those tests will skip")
endif()

add_library(quorvel_testhilfe STATIC ${PROJECT_SOURCE_DIR}/testhilfe/testhilfe.cpp)
target_include_directories(quorvel_testhilfe PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvel_testhilfe PUBLIC GTest::gtest PRIVATE JPEG::JPEG)
target_compile_definitions(quorvel_testhilfe PUBLIC
  QUORVEL_ROHDATEN_DIR="${QUORVEL_ROHDATEN}"
  QUORVEL_MAKE_NEF="${QUORVEL_MAKE_NEF}"
  QUORVEL_ERZEUGT="${PROJECT_SOURCE_DIR}/build/erzeugte-nefs"
  # On Windows the console program: the window program opens its window for files.
  QUORVEL_BINARY="$<IF:$<BOOL:${WIN32}>,$<TARGET_FILE_DIR:quorvel>/quorvel.com,$<TARGET_FILE:quorvel>>"
  QUORVEL_QUELLEN="${PROJECT_SOURCE_DIR}")

# Allocation failures on demand for the memory tests (preloaded into the program): Linux builds
# without sanitizers, whose own allocator must come first.
if(NOT WIN32 AND NOT QUORVEL_SANITIZE)
  enable_language(C)
  add_library(quorvel_fehlalloc SHARED ${PROJECT_SOURCE_DIR}/testhilfe/fehlalloc.c)
  target_compile_options(quorvel_fehlalloc PRIVATE -O2 -Wall -Wextra)
  target_link_libraries(quorvel_fehlalloc PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(quorvel_testhilfe PUBLIC QUORVEL_FEHLALLOC="$<TARGET_FILE:quorvel_fehlalloc>")
  add_dependencies(quorvel_testhilfe quorvel_fehlalloc)
endif()

function(quorvel_testbinary name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel_testhilfe GTest::gtest_main)
  quorvel_warnungen(${name})
  # Tests that start the program need it built first.
  add_dependencies(${name} quorvel)
  if(WIN32)
    add_dependencies(${name} quorvel_konsole)
  endif()
  # Under Wine no test takes more than half a minute; a start that Wine leaves hanging now and
  # then (seen once at a program's exit) is ended after two minutes and run again by
  # scripts/windows, rather than holding the suite for ten.
  if(WIN32)
    set(zeit 120)
  else()
    set(zeit 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${zeit} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
