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

# What Debian expects beside the program: the licence in machine-readable
# form, the package's changelog and a manual page, the last two compressed
# with gzip -9n (no name or time stamp, so the package builds reproducibly).
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/data/debian/changelog _orvane_changelog_top LIMIT_COUNT 1)
if(NOT _orvane_changelog_top MATCHES "^orvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR
    "data/debian/changelog does not begin with an entry for version ${PROJECT_VERSION}; add one")
endif()
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(ORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/orvane)
set(_orvane_compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed)
set(_orvane_changelog_gz ${_orvane_compressed}/changelog.gz)
set(_orvane_manpage_gz ${_orvane_compressed}/orvane.1.gz)
foreach(_pair "data/debian/changelog|${_orvane_changelog_gz}" "data/orvane.1|${_orvane_manpage_gz}")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _source)
  list(GET _pair 1 _target)
  add_custom_command(OUTPUT ${_target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_orvane_compressed}
    COMMAND sh -c "'${GZIP_EXECUTABLE}' -9nc '${CMAKE_CURRENT_SOURCE_DIR}/${_source}' > '${_target}'"
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_source}
    VERBATIM)
endforeach()
add_custom_target(orvane_docs ALL DEPENDS ${_orvane_changelog_gz} ${_orvane_manpage_gz})
install(FILES data/debian/copyright DESTINATION ${ORVANE_DOC_DIR})
# The package is native (no Debian revision), so its changelog is changelog.gz.
install(FILES ${_orvane_changelog_gz} DESTINATION ${ORVANE_DOC_DIR})
install(FILES ${_orvane_manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
