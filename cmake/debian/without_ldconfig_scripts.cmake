# Run by cpack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS,
# with CPACK_PACKAGE_FILES): takes out of each package the postinst and
# postrm that cpack writes for a shared library in the loader's folders,
# which only call ldconfig, and which it has no setting to leave out. The
# library's package activates libc's ldconfig trigger instead, as Debian
# policy asks (lintian: maintscript-calls-ldconfig). A script that does
# anything else is a package's own and stays.
find_program(SORVEL_DPKG_DEB dpkg-deb REQUIRED)

# Whether `script` is cpack's ldconfig call and nothing else.
function(only_calls_ldconfig script result)
  file(STRINGS ${script} lines)
  set(${result} OFF PARENT_SCOPE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "ldconfig")
      set(${result} ON PARENT_SCOPE)
    elseif(NOT line MATCHES "^(|#!/bin/sh|set -e|fi|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then)$")
      set(${result} OFF PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(unpacked ${package}.unpacked)
  file(REMOVE_RECURSE ${unpacked})
  execute_process(COMMAND ${SORVEL_DPKG_DEB} --raw-extract ${package} ${unpacked}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${package}")
  endif()
  set(dropped "")
  foreach(name postinst postrm)
    set(script ${unpacked}/DEBIAN/${name})
    if(EXISTS ${script})
      only_calls_ldconfig(${script} ldconfig_only)
      if(ldconfig_only)
        file(REMOVE ${script})
        list(APPEND dropped ${name})
      endif()
    endif()
  endforeach()
  if(dropped)
    execute_process(COMMAND ${SORVEL_DPKG_DEB} --root-owner-group -Zxz --build ${unpacked} ${package}
                    OUTPUT_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb cannot pack ${package} again")
    endif()
    message(STATUS "${package}: without cpack's ${dropped}, the ldconfig trigger does their work")
  endif()
  file(REMOVE_RECURSE ${unpacked})
endforeach()
