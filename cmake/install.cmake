# Install layout and packages.
#
#   cmake --install build --prefix DIR    DIR/bin/callsift
#                                         DIR/share/man/man1/callsift.1.gz
#                                         DIR/share/doc/callsift/{README.md,examples/}
#   (cd build && cpack -G DEB)            callsift_VERSION_ARCH.deb, installing under /usr
#   (cd build-win && cpack -G ZIP)        callsift-VERSION-win64.zip: callsift.exe,
#                                         README.md, callsift.1 and examples/ side by side
#
# The man page is installed gzip-compressed at the highest level and without a
# name or time stamp in the gzip header (gzip -9n), as Debian packages carry
# them; man finds and reads it so. Without gzip it is installed as it is.
include(GNUInstallDirs)

set(CALLSIFT_MAINTAINER "CALLSIFT maintainers <callsift@packet.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

if(WIN32)
  # A Windows zip is unpacked into one folder: the program and its papers together.
  set(callsift_bin_dir .)
  set(callsift_doc_dir .)
else()
  set(callsift_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(callsift_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/callsift)
endif()

install(TARGETS callsift RUNTIME DESTINATION ${callsift_bin_dir})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${callsift_doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${callsift_doc_dir})

find_program(CALLSIFT_GZIP gzip)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/callsift.1 DESTINATION ${callsift_doc_dir})
elseif(CALLSIFT_GZIP)
  set(callsift_man_gz ${CMAKE_BINARY_DIR}/callsift.1.gz)
  add_custom_command(OUTPUT ${callsift_man_gz}
    COMMAND ${CALLSIFT_GZIP} -9nc ${PROJECT_SOURCE_DIR}/callsift.1 > ${callsift_man_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/callsift.1
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(callsift_man ALL DEPENDS ${callsift_man_gz})
  install(FILES ${callsift_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/callsift.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME callsift)
set(CPACK_PACKAGE_VENDOR "CALLSIFT")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CALLSIFT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "filter a KISS log of packet-radio frames by callsigns")
set(CPACK_PACKAGE_DESCRIPTION
"CALLSIFT reads a log of AX.25 packet-radio frames (KISS framing, pcap or
pcapng) and keeps or drops every frame by rules on its source and destination
callsigns, small regular expressions that must match the whole callsign. It
can ask about a pair at the console with one key and remember the answer,
and writes the kept frames as KISS, pcap or monitor text.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CALLSIFT_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The Depends line is worked out from the libraries the program links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
