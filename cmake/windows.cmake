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
