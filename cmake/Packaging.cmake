# Desktop integration (entry, icons, AppStream metadata) and the Debian package.

set(ORVANE_APP_ID org.orvane.Orvane)

# The metadata names the release; keep it in step with the program's version.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/data/${ORVANE_APP_ID}.metainfo.xml _orvane_metainfo)
string(FIND "${_orvane_metainfo}" "<release version=\"${PROJECT_VERSION}\"" _orvane_release_at)
if(_orvane_release_at EQUAL -1)
  message(FATAL_ERROR
    "data/${ORVANE_APP_ID}.metainfo.xml has no <release> for version ${PROJECT_VERSION}; add one")
endif()

install(FILES data/${ORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${ORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES data/icons/${ORVANE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

if(ORVANE_BUILD_TESTS)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(APPSTREAMCLI appstreamcli)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME desktop_entry_valid
             COMMAND ${DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_SOURCE_DIR}/data/${ORVANE_APP_ID}.desktop)
  endif()
  if(APPSTREAMCLI)
    add_test(NAME appstream_metainfo_valid
             COMMAND ${APPSTREAMCLI} validate --no-net
                     ${CMAKE_CURRENT_SOURCE_DIR}/data/${ORVANE_APP_ID}.metainfo.xml)
  endif()
endif()

# Debian package: cpack in a build directory makes orvane_<version>_<arch>.deb.
set(ORVANE_PACKAGE_MAINTAINER "Orvane developers <orvane@orvane.org>"
    CACHE STRING "Maintainer field of the Debian package")
find_program(DPKG_EXECUTABLE dpkg)
if(DPKG_EXECUTABLE)
  execute_process(COMMAND ${DPKG_EXECUTABLE} --print-architecture
                  OUTPUT_VARIABLE ORVANE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(ORVANE_DEB_ARCH amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pure-tone generator for informal hearing checks")
set(CPACK_PACKAGE_DESCRIPTION
  "Orvane plays a sine tone of a chosen frequency and amplitude to the left or\n"
  "the right channel of a chosen sound output, once for one second or looped\n"
  "until stopped. It shows the threshold of hearing at each frequency and scales\n"
  "the amplitude to follow it, for comparing the two ears across frequencies.\n"
  "It plays through a PulseAudio or PipeWire server, or straight through ALSA.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORVANE_DEB_ARCH})
# Library dependencies come from what the program links; the font is asked
# for by name and nothing links it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
set(CPACK_DEBIAN_FILE_NAME "orvane_${PROJECT_VERSION}_${ORVANE_DEB_ARCH}.deb")
include(CPack)
