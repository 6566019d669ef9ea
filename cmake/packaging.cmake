# Installation (GNU layout) and the Debian package: `cmake --install build`
# puts the programs, the desktop entry, the AppStream metadata, the icons,
# the bash completion and the manual pages in place; `make package` builds
# a .deb of the same tree with CPack.
include(GNUInstallDirs)

# Installing and packaging take what is built; `make package` and `make
# install` build first, and the package test runs after the build, so neither
# rebuilds every test and benchmark on the way.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KELVO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KELVO_APP_ID org.kelvo.Kelvo)

install(TARGETS kelvo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window is not built in sanitizer builds; everything else installs without it.
if(TARGET kelvo)
  install(TARGETS kelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${KELVO_PACKAGING_DIR}/${KELVO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KELVO_PACKAGING_DIR}/${KELVO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# One icon: the window's own drawing, and PNG sizes rendered from it
# (packaging/icons/make-icons.py).
set(KELVO_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/ui/public/icon.svg DESTINATION ${KELVO_ICON_DIR}/scalable/apps
        RENAME ${KELVO_APP_ID}.svg)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${KELVO_PACKAGING_DIR}/icons/${KELVO_APP_ID}-${size}.png
          DESTINATION ${KELVO_ICON_DIR}/${size}x${size}/apps RENAME ${KELVO_APP_ID}.png)
endforeach()

install(FILES ${KELVO_PACKAGING_DIR}/completions/kelvo-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages go in compressed, as Debian expects them.
find_program(KELVO_GZIP gzip REQUIRED)
set(KELVO_MAN_PAGES)
foreach(page kelvo kelvo-cli)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${KELVO_GZIP} -9 -n -c ${KELVO_PACKAGING_DIR}/man/${page}.1 > ${compressed}
    DEPENDS ${KELVO_PACKAGING_DIR}/man/${page}.1
    COMMENT "Compressing the manual page of ${page}")
  list(APPEND KELVO_MAN_PAGES ${compressed})
endforeach()
add_custom_target(kelvo_man_pages ALL DEPENDS ${KELVO_MAN_PAGES})
install(FILES ${KELVO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian keeps the licence under the package name, not the project name, and
# a native package's changelog beside it, compressed.
set(KELVO_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(
  OUTPUT ${KELVO_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${KELVO_GZIP} -9 -n -c ${KELVO_PACKAGING_DIR}/changelog > ${KELVO_CHANGELOG}
  DEPENDS ${KELVO_PACKAGING_DIR}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(kelvo_changelog ALL DEPENDS ${KELVO_CHANGELOG})
install(FILES ${KELVO_PACKAGING_DIR}/copyright ${KELVO_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvo)

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kelvo developers")
set(CPACK_PACKAGE_CONTACT "The Kelvo developers <maintainers@kelvo.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clean up enlarged pixel art")
# One string: CPack puts the summary above it and indents it as Debian wants;
# a list here would reach the control file with its ";" separators.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Kelvo finds the scale and grid phase of pixel art that an image generator or\n"
       "upscaler enlarged and reduces it to its native pixels, removes a flat\n"
       "backdrop, snaps alpha, merges near-identical colours and draws an outline.\n"
       "It processes whole folders with a one-step revert and packs sprite sheets.\n"
       "\n"
       "The package holds the desktop application (kelvo) and the command line\n"
       "for people and scripts (kelvo-cli).")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelvo.org")
# Library dependencies come from the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package test builds the .deb once, into a scratch folder, and checks it.
if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  add_test(NAME package
           COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/package_test.sh ${CMAKE_BINARY_DIR} $<TARGET_EXISTS:kelvo>)
  set_tests_properties(package PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()
