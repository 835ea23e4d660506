# Boost.Program_options for the MinGW cross build: its sources compiled as one static library,
# Boost's headers and a small package config that gives Boost::program_options. (Debian's
# source package lacks the generated parser that building Boost's own b2 needs.)
cmake_minimum_required(VERSION 3.16)
project(boost_program_options VERSION 1.81.0 LANGUAGES CXX)

file(GLOB quellen libs/program_options/src/*.cpp)
add_library(boost_program_options STATIC ${quellen})
target_include_directories(boost_program_options PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(boost_program_options PRIVATE BOOST_ALL_NO_LIB BOOST_PROGRAM_OPTIONS_STATIC_LINK)
target_compile_options(boost_program_options PRIVATE -w)

install(TARGETS boost_program_options ARCHIVE DESTINATION lib)
install(DIRECTORY boost DESTINATION include)
file(WRITE ${CMAKE_BINARY_DIR}/BoostConfig.cmake [=[
get_filename_component(_boost_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(Boost_VERSION 1.81.0)
if(NOT TARGET Boost::program_options)
  add_library(Boost::program_options STATIC IMPORTED)
  set_target_properties(Boost::program_options PROPERTIES
    IMPORTED_LOCATION "${_boost_prefix}/lib/libboost_program_options.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_boost_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB")
endif()
set(Boost_FOUND TRUE)
set(Boost_program_options_FOUND TRUE)
]=])
file(WRITE ${CMAKE_BINARY_DIR}/BoostConfigVersion.cmake [=[
set(PACKAGE_VERSION 1.81.0)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
]=])
install(FILES ${CMAKE_BINARY_DIR}/BoostConfig.cmake ${CMAKE_BINARY_DIR}/BoostConfigVersion.cmake
        DESTINATION lib/cmake/Boost)
