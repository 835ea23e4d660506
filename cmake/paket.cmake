# Quorvel on the Linux desktop: the menu entry, the icon, the software centre's description,
# the manual pages and the Debian package (cpack -G DEB from the release build).
set(quorvel_linux ${PROJECT_SOURCE_DIR}/daten/linux)
set(QUORVEL_ID io.github.quorvel.Quorvel)
include(GNUInstallDirs)

install(FILES ${quorvel_linux}/${QUORVEL_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${quorvel_linux}/${QUORVEL_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${quorvel_linux}/${QUORVEL_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(groesse 16 32 48 64 128 256)
  install(FILES ${quorvel_linux}/symbole/${groesse}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${groesse}x${groesse}/apps RENAME ${QUORVEL_ID}.png)
endforeach()

# The manual pages, English and German, written by the program's own option declarations.
find_program(QUORVEL_GZIP gzip REQUIRED)
set(quorvel_man ${CMAKE_BINARY_DIR}/man)
foreach(sprache en de)
  add_custom_command(
    OUTPUT ${quorvel_man}/${sprache}/quorvel.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quorvel_man}/${sprache}
    COMMAND sh -c "\"$1\" $2 | \"$3\" -9n > \"$4\"" sh $<TARGET_FILE:quorvel_handbuch> ${sprache}
            ${QUORVEL_GZIP} ${quorvel_man}/${sprache}/quorvel.1.gz
    DEPENDS quorvel_handbuch
    COMMENT "Writing the ${sprache} manual page" VERBATIM)
  list(APPEND quorvel_handbuecher ${quorvel_man}/${sprache}/quorvel.1.gz)
endforeach()
add_custom_target(handbuecher ALL DEPENDS ${quorvel_handbuecher})
install(FILES ${quorvel_man}/en/quorvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${quorvel_man}/de/quorvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)

# The package's documentation: the copyright file and the changelog as Debian keeps them.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${QUORVEL_GZIP} ${quorvel_linux}/changelog
          ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${quorvel_linux}/changelog VERBATIM)
add_custom_target(paket_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${quorvel_linux}/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvel developers <quorvel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "raw developer for Nikon NEF files: JPEGs for 4K and Ultra HDR")
# The long description under the summary line.
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvel turns the raw files of Nikon cameras (NEF, NRW) into the best JPEG\na 4K screen can show, with each body's own colours and the lens's\ndistortion, vignetting and colour fringes corrected, and optionally an Ultra\nHDR JPEG whose gain map lets HDR screens show the highlights' real headroom.\nIt runs as a batch tool on the command line and as a small window in German\nand English.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/paket)
include(CPack)
