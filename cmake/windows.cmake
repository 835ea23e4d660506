# What the Windows programs need beside them in the output folder: the MinGW runtime DLLs, Qt's
# DLLs and the plugins the window uses (the windows and offscreen platforms, the Windows style).
set(quorvel_bin "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
if(NOT quorvel_bin)
  message(FATAL_ERROR "The Windows build puts every program into one folder: set CMAKE_RUNTIME_OUTPUT_DIRECTORY (the windows preset does)")
endif()
set(quorvel_qt "${QUORVEL_WIN_PREFIX}/qt")
set(QUORVEL_LAUFZEIT_DLLS
  /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
  /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
  /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgomp-1.dll
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
  ${quorvel_qt}/bin/Qt6Core.dll ${quorvel_qt}/bin/Qt6Gui.dll ${quorvel_qt}/bin/Qt6Widgets.dll)
file(COPY ${QUORVEL_LAUFZEIT_DLLS} DESTINATION "${quorvel_bin}")
file(COPY ${quorvel_qt}/plugins/platforms/qwindows.dll ${quorvel_qt}/plugins/platforms/qoffscreen.dll
     DESTINATION "${quorvel_bin}/platforms")
file(COPY ${quorvel_qt}/plugins/styles/qwindowsvistastyle.dll DESTINATION "${quorvel_bin}/styles")
if(QUORVEL_TESTS)
  file(COPY ${quorvel_qt}/bin/Qt6Test.dll DESTINATION "${quorvel_bin}")
endif()
# Qt's German texts for its dialogs; the .qm files are the same on every platform.
if(EXISTS /usr/share/qt6/translations/qtbase_de.qm)
  file(COPY /usr/share/qt6/translations/qtbase_de.qm DESTINATION "${quorvel_bin}/translations")
endif()

# The icon, drawn with ImageMagick: a "Q" in an aperture ring.
set(QUORVEL_ICO "${CMAKE_BINARY_DIR}/quorvel.ico")
if(NOT EXISTS "${QUORVEL_ICO}")
  find_program(QUORVEL_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  execute_process(
    COMMAND ${QUORVEL_CONVERT} -size 256x256 xc:none -fill "#16324f"
            -draw "roundrectangle 8,8 248,248 48,48" -fill none -stroke "#f2b134"
            -strokewidth 14 -draw "circle 128,128 128,52" -stroke none -fill white
            -font DejaVu-Sans-Bold -pointsize 120 -gravity center -annotate +0+4 Q
            -define icon:auto-resize=256,64,48,32,16 "${QUORVEL_ICO}"
    RESULT_VARIABLE ergebnis)
  if(NOT ergebnis EQUAL 0)
    message(FATAL_ERROR "Could not draw the icon with ImageMagick")
  endif()
endif()

# quorvel.exe becomes a window program with icon and version; quorvel.com is the console
# program from the same sources.
function(quorvel_windows_programme)
  set(QUORVEL_DATEI quorvel.exe)
  configure_file(${PROJECT_SOURCE_DIR}/windows/quorvel.rc.in ${CMAKE_BINARY_DIR}/quorvel.rc @ONLY)
  set(QUORVEL_DATEI quorvel.com)
  configure_file(${PROJECT_SOURCE_DIR}/windows/quorvel.rc.in ${CMAKE_BINARY_DIR}/quorvel-konsole.rc @ONLY)
  target_sources(quorvel PRIVATE ${CMAKE_BINARY_DIR}/quorvel.rc)
  set_target_properties(quorvel PROPERTIES WIN32_EXECUTABLE ON)
  target_compile_definitions(quorvel PRIVATE QUORVEL_FENSTERPROGRAMM)
  add_executable(quorvel_konsole ${PROJECT_SOURCE_DIR}/main.cpp ${CMAKE_BINARY_DIR}/quorvel-konsole.rc)
  set_target_properties(quorvel_konsole PROPERTIES OUTPUT_NAME quorvel SUFFIX .com)
  target_link_libraries(quorvel_konsole PRIVATE quorvel_app quorvel_ui)
  quorvel_warnungen(quorvel_konsole)
  install(TARGETS quorvel_konsole RUNTIME DESTINATION .)
  install(TARGETS quorvel RUNTIME DESTINATION .)
  # What the installed program needs beside it.
  foreach(dll IN LISTS QUORVEL_LAUFZEIT_DLLS)
    get_filename_component(name "${dll}" NAME)
    install(FILES "${quorvel_bin}/${name}" DESTINATION .)
  endforeach()
  install(FILES "${quorvel_bin}/platforms/qwindows.dll" DESTINATION platforms)
  install(FILES "${quorvel_bin}/styles/qwindowsvistastyle.dll" DESTINATION styles)
  install(FILES "${quorvel_bin}/translations/qtbase_de.qm" DESTINATION translations)
  # Licence and readmes as Windows text files, for Notepad.
  foreach(datei IN ITEMS LICENSE:LICENSE.txt windows/LIESMICH.txt:LIESMICH.txt windows/README.txt:README.txt)
    string(REPLACE ":" ";" teile "${datei}")
    list(GET teile 0 quelle)
    list(GET teile 1 name)
    configure_file("${PROJECT_SOURCE_DIR}/${quelle}" "${CMAKE_BINARY_DIR}/text/${name}" @ONLY NEWLINE_STYLE CRLF)
    install(FILES "${CMAKE_BINARY_DIR}/text/${name}" DESTINATION .)
  endforeach()
endfunction()
