# Installation beyond the one folder, and the Debian package.
#
#   cmake --install build --prefix P   P/lib/tarvex/ (programs, plug-ins, flash
#                                      algorithms, device database, global.xml for
#                                      that folder), P/bin/{zuflash,toolsini,cfgxml}
#                                      as links into it, P/lib/udev/rules.d/ the
#                                      adapter's udev rule
#   cd build && cpack -G DEB           the same under /usr as tarvex_<version>_<arch>.deb
#
# The simulator zusim is test ground and stays in the build folder.

# The programs on the PATH: relative links, so that the tree can be moved whole.
set(TARVEX_LINK_DIR ${CMAKE_BINARY_DIR}/install_links/bin)
file(MAKE_DIRECTORY ${TARVEX_LINK_DIR})
foreach(program zuflash toolsini cfgxml)
  file(CREATE_LINK ../${TARVEX_INSTALL_DIR}/${program} ${TARVEX_LINK_DIR}/${program} SYMBOLIC)
  install(FILES ${TARVEX_LINK_DIR}/${program} DESTINATION bin)
endforeach()

# The package's maintainer scripts: udev learns the new rules where it runs.
string(TOLOWER "${TARVEX_ZULINK_VID}" TARVEX_PACKAGE_VID)
foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(TARVEX_PACKAGE_MAINTAINER "Tarvex developers <tarvex@example.org>"
  CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARVEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Flash programmer and debug drivers for ARM Cortex-M0/M3 over USB debug adapters")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The zuflash flash programmer (console and dialogs), the adapter
plug-ins and USB driver of the ZulinkEx, FTDI-based and Mar-Lin adapters, the
flash algorithms that run on the target, the device database, the debug
drivers for IDE hosts and the set-up tools toolsini and cfgxml.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime dependencies from the built programs and libraries (dpkg-shlibdeps);
# the libraries of the installation folder itself are found there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Qt loads its window-system plug-in at run time: the dialogs need one.
if(TARVEX_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
