# Run by CPack after it has built the packages (CPACK_POST_BUILD_SCRIPTS): what
# Debian's own tools do and CPack does not.
#  - A debug-symbols package shares the documentation of its package, as
#    Debian's -dbgsym packages do: /usr/share/doc/<package>-dbgsym is a link.
#  - Its md5sums name the files as they are in the package (CPack writes the
#    paths of its staging folder there).
#  - CPack adds maintainer scripts that run ldconfig for any shared object under
#    /usr/lib; the plug-ins in /usr/lib/tarvex are no libraries of the system,
#    so scripts that do nothing else are dropped.
#  - The separated debug information is not executable (mode 0644), and the
#    host programs and libraries lose the compiler's .comment and .note
#    sections, as dh_strip does.
#  - Reproducible: every file carries the one time CPACK_TARVEX_SOURCE_DATE_EPOCH,
#    and dpkg-deb writes its archive members with that time, in sorted order.
find_program(OBJCOPY objcopy REQUIRED)
set(epoch ${CPACK_TARVEX_SOURCE_DATE_EPOCH})
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${package} failed")
  endif()
  file(STRINGS "${tree}/DEBIAN/control" name_line REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" name "${name_line}")

  if(name MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${CMAKE_MATCH_1}" "${tree}/usr/share/doc/${name}" SYMBOLIC)
  endif()

  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(STRINGS "${tree}/DEBIAN/${script}" commands REGEX "^[ \t]*[a-z]")
      list(FILTER commands EXCLUDE REGEX "ldconfig|^[ \t]*(set|if|fi|then|exit)( |$)")
      if(commands STREQUAL "")
        file(REMOVE "${tree}/DEBIAN/${script}")
      endif()
    endif()
  endforeach()

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)

  file(STRINGS "${tree}/DEBIAN/control" arch_line REGEX "^Architecture: ")
  foreach(f IN LISTS files)
    if(IS_SYMLINK "${tree}/${f}")
      continue()
    endif()
    if(f MATCHES "^usr/lib/debug/")
      file(CHMOD "${tree}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    elseif(NOT arch_line STREQUAL "Architecture: all")
      file(READ "${tree}/${f}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        # The separated debug file's check sum covers that file, not this one.
        execute_process(COMMAND ${OBJCOPY} --remove-section=.comment --remove-section=.note "${tree}/${f}"
          RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR "objcopy cannot remove the .comment section of ${f}")
        endif()
      endif()
    endif()
  endforeach()

  set(sums "")
  foreach(f IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${f}")
      file(MD5 "${tree}/${f}" sum)
      string(APPEND sums "${sum}  ${f}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  file(CHMOD "${tree}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  execute_process(COMMAND find "${tree}" -exec touch --no-dereference --date=@${epoch} {} +
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot set the times of ${tree}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      dpkg-deb --root-owner-group -Zxz --build "${tree}" "${package}"
    OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${package} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
