# Installation beyond the one folder, and the Debian packages.
#
#   cmake --install build --prefix P   P/lib/tarvex/ (programs, plug-ins, flash
#                                      algorithms, device database, global.xml
#                                      naming P/lib/tarvex, logprop), P/bin/
#                                      {zuflash,toolsini,cfgxml} as links into it,
#                                      P/lib/udev/rules.d/ the adapters' udev rules,
#                                      P/share/man and P/share/doc. global.xml holds
#                                      absolute paths: the tree stays where it was
#                                      installed (install again to move it).
#   cd build && cpack -G DEB           the same under /usr, global.xml and logprop
#                                      in /etc/tarvex (conffiles, linked from
#                                      /usr/lib/tarvex), as the packages
#                                        tarvex              console programs, plug-ins, data
#                                        tarvex-gui          the dialog program (Qt)
#                                        tarvex-ide-drivers  the IDE debug drivers (Qt)
#                                        tarvex-flash-algorithms  the ARM target images
#                                      the first three each with its -dbgsym package
#                                      (.ddeb) of debug symbols. Build a Release tree
#                                      for it (scripts/package.sh does).
#
# The simulator zusim is test ground and stays in the build folder.

# The programs on the PATH: links relative to the prefix into its lib/tarvex.
set(TARVEX_LINK_DIR ${CMAKE_BINARY_DIR}/install_links/bin)
file(MAKE_DIRECTORY ${TARVEX_LINK_DIR})
foreach(program zuflash toolsini cfgxml)
  file(CREATE_LINK ../${TARVEX_INSTALL_DIR}/${program} ${TARVEX_LINK_DIR}/${program} SYMBOLIC)
  install(FILES ${TARVEX_LINK_DIR}/${program} DESTINATION bin COMPONENT console)
endforeach()

set(TARVEX_PACKAGE_MAINTAINER "Tarvex developers <tarvex@example.org>"
  CACHE STRING "Maintainer named in the Debian packages")
set(TARVEX_PACKAGE_VERSION ${PROJECT_VERSION})

# Each package's copyright and changelog, where Debian keeps them. The copyright
# file is written from LICENSE in Debian's machine-readable form.
set(TARVEX_DEB_DIR ${CMAKE_BINARY_DIR}/debian)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
if(NOT license_text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(TARVEX_COPYRIGHT "${CMAKE_MATCH_1}")
# Continuation lines start with a blank; an empty line is a blank and a full stop.
string(REGEX REPLACE "\n\n" "\n.\n" license_body "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " license_body " ${license_body}")
file(WRITE ${TARVEX_DEB_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarvex
Upstream-Contact: ${TARVEX_PACKAGE_MAINTAINER}

Files: *
Copyright: ${TARVEX_COPYRIGHT}
License: MIT

License: MIT
${license_body}
")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${TARVEX_DEB_DIR}/changelog @ONLY)
# Every file of the packages carries one time, the changelog's date, as Debian's
# tools take it (SOURCE_DATE_EPOCH in the environment wins).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TARVEX_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  file(STRINGS ${TARVEX_DEB_DIR}/changelog trailer REGEX "^ -- ")
  string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${trailer}")
  execute_process(COMMAND date -u -d "${changelog_date}" +%s
    OUTPUT_VARIABLE TARVEX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT TARVEX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cannot read the date of the changelog's entry: '${changelog_date}'")
  endif()
endif()
set(CPACK_TARVEX_SOURCE_DATE_EPOCH ${TARVEX_SOURCE_DATE_EPOCH})
add_custom_command(OUTPUT ${TARVEX_DEB_DIR}/changelog.gz
  COMMAND gzip -9nf -k ${TARVEX_DEB_DIR}/changelog
  DEPENDS ${TARVEX_DEB_DIR}/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${TARVEX_DEB_DIR}/changelog.gz)
foreach(pair console:tarvex gui:tarvex-gui ide:tarvex-ide-drivers algos:tarvex-flash-algorithms)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${TARVEX_DEB_DIR}/copyright ${TARVEX_DEB_DIR}/changelog.gz
    DESTINATION share/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${package})
endforeach()

# The README goes with the console package: zuflash's hints point users at its
# sections (the package's copy is /usr/share/doc/tarvex/README.md).
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/tarvex COMPONENT console)

# The console package's maintainer scripts (udev learns the new rules where it
# runs) and its conffiles.
foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/${script}.in ${TARVEX_DEB_DIR}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE ${TARVEX_DEB_DIR}/conffiles "/etc/tarvex/global.xml\n/etc/tarvex/logprop\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VERSION ${TARVEX_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARVEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console gui ide algos)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarvex.example.org/")
# Runtime dependencies from the built programs and libraries (dpkg-shlibdeps);
# the libraries of the installation folder itself are found there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debug information of the host code moves into a -dbgsym package per package.
foreach(C CONSOLE GUI IDE)
  set(CPACK_DEBIAN_${C}_DEBUGINFO_PACKAGE ON)
endforeach()

set(CPACK_COMPONENT_CONSOLE_DESCRIPTION "Flash programmer for ARM Cortex-M0/M3 over USB debug adapters
The zuflash flash programmer on the command line, the adapter plug-ins and
USB driver of the ZulinkEx, FTDI-based and Mar-Lin adapters with their udev
rules, the flash algorithms that run on the target, the device database and
the set-up tools toolsini and cfgxml. The dialog program is in tarvex-gui.")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_CONTROL_EXTRA ${TARVEX_DEB_DIR}/postinst ${TARVEX_DEB_DIR}/postrm
  ${TARVEX_DEB_DIR}/conffiles)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "tarvex-flash-algorithms (= ${TARVEX_PACKAGE_VERSION})")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS tarvex-gui)

set(CPACK_COMPONENT_GUI_DESCRIPTION "Flash programmer for ARM Cortex-M0/M3 - dialog program
The dialogs of the zuflash flash programmer, which zuflash starts when it is
run without arguments.")
# Qt loads its window-system plug-in at run time: the dialogs need one.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "tarvex (= ${TARVEX_PACKAGE_VERSION}), qt6-qpa-plugins")
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION electronics)

set(CPACK_COMPONENT_IDE_DESCRIPTION "Flash programmer for ARM Cortex-M0/M3 - IDE debug drivers
The debug drivers of the toolkit for IDE hosts (the uVision-style AGDI driver
and the RDI driver) with their configuration dialogs. No Linux host loads
them; they are packaged for hosts that run them through a compatibility
layer and for development.")
set(CPACK_DEBIAN_IDE_PACKAGE_DEPENDS "tarvex (= ${TARVEX_PACKAGE_VERSION}), qt6-qpa-plugins")
set(CPACK_DEBIAN_IDE_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_ALGOS_DESCRIPTION "Flash programmer for ARM Cortex-M0/M3 - flash algorithms
The flash algorithms the toolkit loads into the target's RAM to erase and
program its flash: ARM Thumb images, the same for every host architecture.")
set(CPACK_DEBIAN_ALGOS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_ALGOS_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_ALGOS_PACKAGE_CONTROL_EXTRA)
# What lintian reports on the target images, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/tarvex-flash-algorithms.lintian-overrides
  DESTINATION share/lintian/overrides RENAME tarvex-flash-algorithms COMPONENT algos)
# What Debian's tools do beyond CPack: cmake/debian/finish_packages.cmake.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/finish_packages.cmake)
include(CPack)
