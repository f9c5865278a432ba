# cpack packages made from the install components of SorvelInstall.cmake.
# On Linux `cpack -G DEB` makes Debian's split: libsorvel1 (runtime),
# libsorvel-dev (development), sorvel-tools (tools), python3-sorvel
# (python). A Windows build gets one zip of everything instead.

set(CPACK_PACKAGE_NAME sorvel)
set(CPACK_PACKAGE_VENDOR "the sorvel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Folders the packages create get 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Only the components this build has: tools and the Python module are optional.
set(sorvel_components runtime development)
if(TARGET sorvel-deblur)
  list(APPEND sorvel_components tools)
endif()
if(TARGET sorvel_python)
  list(APPEND sorvel_components python)
endif()
set(CPACK_COMPONENTS_ALL ${sorvel_components})

# Debian's machine-readable copyright file, from LICENSE: its copyright
# line, then the permission text as a License paragraph (continuation
# lines indented, blank lines as " .").
function(sorvel_write_debian_copyright output maintainer)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line followed by the licence text")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" text)
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n" "\n " text "${text}")
  file(WRITE ${output}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "Upstream-Contact: ${maintainer}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    " ${text}\n")
endfunction()

# A one-entry Debian changelog for this version, compressed as lintian
# expects (gzip -9, no name or time stamp in the header). The date honours
# SOURCE_DATE_EPOCH, so a rebuild of the same commit gives the same file.
function(sorvel_write_debian_changelog output version maintainer)
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(plain ${PROJECT_BINARY_DIR}/debian/changelog.Debian)
  file(WRITE ${plain}
    "${PROJECT_NAME} (${version}) unstable; urgency=medium\n"
    "\n"
    "  * Packages built with cpack from the ${PROJECT_NAME} ${PROJECT_VERSION} sources.\n"
    "\n"
    " -- ${maintainer}  ${date}\n")
  find_program(SORVEL_GZIP gzip REQUIRED)
  execute_process(COMMAND ${SORVEL_GZIP} -9nc ${plain} OUTPUT_FILE ${output} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${plain}")
  endif()
endfunction()

# The one lintian tag that cannot apply to packages built outside Debian,
# overridden with the reason: the changelog's first entry would close the
# Debian bug that announces a new package (an ITP), and these are never
# uploaded to Debian's archive.
function(sorvel_write_lintian_override output package)
  file(WRITE ${output}
    "# Built from the sorvel sources, not uploaded to Debian: there is no\n"
    "# ITP bug for the changelog's first entry to close.\n"
    "${package}: initial-upload-closes-no-bugs\n")
endfunction()

# The Maintainer field: SORVEL_PACKAGE_MAINTAINER where it is given, else
# whoever builds the packages as Debian's tools ask it (DEBFULLNAME and
# DEBEMAIL, as dch reads them), else the sources' git identity, else the
# author of their last commit. "name <address>".
function(sorvel_default_maintainer out)
  if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(${out} "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  foreach(source config log)
    if(source STREQUAL "config")
      set(name_ask config user.name)
      set(email_ask config user.email)
    else()
      set(name_ask log -1 --format=%an)
      set(email_ask log -1 --format=%ae)
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} ${name_ask} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} ${email_ask} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(name AND email)
      set(${out} "${name} <${email}>" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(sorvel_debian_packages)
  if(NOT SORVEL_BUILD_SHARED)
    message(FATAL_ERROR "The Debian packages ship the shared library: set SORVEL_BUILD_SHARED=ON")
  endif()
  set(maintainer "${SORVEL_PACKAGE_MAINTAINER}")
  set(release 1)
  set(version ${PROJECT_VERSION}-${release})
  set(library libsorvel${PROJECT_VERSION_MAJOR})

  set(CPACK_GENERATOR DEB PARENT_SCOPE)
  set(CPACK_DEB_COMPONENT_INSTALL ON PARENT_SCOPE)
  # <name>_<version>-<release>_<architecture>.deb; the architecture is
  # cpack's default, `dpkg --print-architecture`.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${release} PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME} PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional PARENT_SCOPE)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON PARENT_SCOPE)
  # dpkg-shlibdeps names the system libraries each binary needs (OpenCV's
  # among them). libsorvel.so.1 itself is in no installed package: it is
  # found in the build tree, and the packages below name libsorvel1.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON PARENT_SCOPE)
  get_target_property(library_dir sorvel BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${library_dir} PARENT_SCOPE)
  # A shlibs file in libsorvel1, so that other packages built against it
  # get "libsorvel1 (>= version)" from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=" PARENT_SCOPE)

  set(about
    "${PROJECT_NAME} removes out-of-focus blur from 16-bit grayscale images of a"
    "regular grid scene: calibration targets, dot and line grids, sieve and mesh"
    "inspection. It measures the blur at the image centre and, where the image"
    "is blurred, deconvolves it with a frequency-domain Wiener filter."
    "")
  list(JOIN about "\n" about)
  set(synopsis "Wiener deblurring of 16-bit grid-scene images")

  set(names runtime ${library}
            development libsorvel-dev
            tools sorvel-tools
            python python3-sorvel)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs PARENT_SCOPE)
  # Debian policy: a library in the loader's directories activates libc's
  # ldconfig trigger, and calls ldconfig from no maintainer script. cpack
  # writes such scripts and has no setting to leave them out, so they are
  # taken out of the package once it is made.
  set(triggers ${PROJECT_BINARY_DIR}/debian/triggers)
  file(WRITE ${triggers} "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${triggers} PARENT_SCOPE)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/without_ldconfig_scripts.cmake
      PARENT_SCOPE)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${synopsis} - shared library\n${about}
This package contains the shared library libsorvel.so.1." PARENT_SCOPE)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel PARENT_SCOPE)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${library} (= ${version}), libopencv-dev"
      PARENT_SCOPE)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${synopsis} - development files\n${about}
This package contains the headers (the class Csorveldll in sorvel/sorveldll.h,
sorvel::deblur, sorvel::measure and sorvel::findGrid in sorvel/deblur.hpp),
the CMake package
for find_package(sorvel) with the target sorvel::sorvel, and the pkg-config
file sorvel.pc."
      PARENT_SCOPE)

  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics PARENT_SCOPE)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${library} (= ${version})" PARENT_SCOPE)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${synopsis} - command-line tools\n${about}
This package contains sorvel-deblur, which deblurs 8- and 16-bit PNG, TIFF,
PGM, BMP or JPEG files (finding their grid itself), and sorvel-scene, which
writes a synthetic blurred grid target to try it on, with their manual
pages." PARENT_SCOPE)

  # The module's file name binds it to one minor version of the interpreter.
  set(python ${SORVEL_PYTHON_MODULE_VERSION})
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1" python_major "${python}")
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" python_minor "${python}")
  math(EXPR python_next "${python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python PARENT_SCOPE)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "${library} (= ${version}), python3 (>= ${python}~), python3 (<< ${python_major}.${python_next}), python3-numpy"
      PARENT_SCOPE)
  # Byte-compiled on install and cleaned before removal, as dh_python3's
  # packages are: importing the package as root would otherwise write
  # __pycache__ files that no package owns and a purge leaves behind.
  set(python_scripts ${PROJECT_BINARY_DIR}/debian/python)
  file(WRITE ${python_scripts}/postinst
    "#!/bin/sh\nset -e\n"
    "if [ \"$1\" = configure ] && command -v py3compile >/dev/null 2>&1; then\n"
    "\tpy3compile -p python3-sorvel\nfi\n")
  file(WRITE ${python_scripts}/prerm
    "#!/bin/sh\nset -e\n"
    "if command -v py3clean >/dev/null 2>&1; then\n"
    "\tpy3clean -p python3-sorvel\nfi\n")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${python_scripts}/postinst ${python_scripts}/prerm
      PARENT_SCOPE)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "${synopsis} - Python 3 module\n${about}
This package contains the package sorvel for Python 3, typed: sorvel.deblur,
sorvel.measure and sorvel.find_grid on 2-D NumPy arrays." PARENT_SCOPE)

  # Each package's own copyright and changelog, as Debian policy asks, and
  # its lintian override.
  set(copyright ${PROJECT_BINARY_DIR}/debian/copyright)
  set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  sorvel_write_debian_copyright(${copyright} "${maintainer}")
  sorvel_write_debian_changelog(${changelog} ${version} "${maintainer}")
  while(names)
    list(POP_FRONT names component package)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
    if(component IN_LIST sorvel_components)
      install(FILES ${copyright} ${changelog}
              DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
      sorvel_write_lintian_override(${PROJECT_BINARY_DIR}/debian/overrides/${package} ${package})
      install(FILES ${PROJECT_BINARY_DIR}/debian/overrides/${package}
              DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
    endif()
  endwhile()
endfunction()

# The licence of a DLL the zip carries, under licenses/<name>/.
function(sorvel_install_licence file name)
  if(EXISTS ${file})
    install(FILES ${file} DESTINATION licenses/${name} COMPONENT runtime)
  else()
    message(WARNING "the licence of ${name} is not in the zip: no ${file}")
  endif()
endfunction()

# Installs `file`, a DLL named `name` that the project did not build, into
# bin/. cpack strips the project's own binaries (CPACK_STRIP_FILES), and such
# a copy is stripped the same way: these come with their symbols and debug
# sections (MinGW's libstdc++-6.dll has 23 MB, 2 MB stripped).
function(sorvel_install_dll file name component)
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  if(CMAKE_STRIP)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
endif()" COMPONENT ${component})
  endif()
endfunction()

# A host builds against the zip alone: with the library's headers and
# CMake package go the headers, import libraries and CMake package of the
# OpenCV whose DLLs it carries (the host must use that very build), which
# the zip's sorvel.pc names too.
function(sorvel_install_opencv_development)
  install(DIRECTORY ${OpenCV_INSTALL_PATH}/include/opencv4
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  foreach(module core imgproc imgcodecs)
    install(FILES $<TARGET_LINKER_FILE:opencv_${module}>
            DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endforeach()
  install(DIRECTORY ${OpenCV_INSTALL_PATH}/lib/cmake/opencv4
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake COMPONENT development)
endfunction()

# Once unpacked, the zip's bin/ runs by itself: beside libsorvel.dll and the
# programs go the OpenCV DLLs they load (core and imgproc for the library,
# imgcodecs for the tools) and MinGW's runtime, each with its licence.
function(sorvel_install_windows_dlls)
  foreach(module core imgproc)
    sorvel_install_dll($<TARGET_FILE:opencv_${module}> $<TARGET_FILE_NAME:opencv_${module}> runtime)
  endforeach()
  if(TARGET sorvel-deblur)
    sorvel_install_dll($<TARGET_FILE:opencv_imgcodecs> $<TARGET_FILE_NAME:opencv_imgcodecs> tools)
  endif()
  sorvel_install_licence(${OpenCV_INSTALL_PATH}/LICENSE opencv)
  file(GLOB bundled ${OpenCV_INSTALL_PATH}/share/licenses/opencv4/*)
  foreach(file IN LISTS bundled)
    sorvel_install_licence(${file} opencv)
  endforeach()

  if(NOT MINGW)
    return()
  endif()
  find_program(SORVEL_DPKG_QUERY dpkg-query)
  set(packages "")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    get_filename_component(path ${path} REALPATH)
    sorvel_install_dll(${path} ${dll} runtime)
    # Debian's copyright file of the package the DLL comes from.
    set(package "")
    if(SORVEL_DPKG_QUERY)
      execute_process(COMMAND ${SORVEL_DPKG_QUERY} -S ${path}
                      OUTPUT_VARIABLE package ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REGEX REPLACE ":.*$" "" package "${package}")
    endif()
    if(package AND NOT package IN_LIST packages)
      list(APPEND packages ${package})
      sorvel_install_licence(/usr/share/doc/${package}/copyright ${package})
    elseif(NOT package)
      message(WARNING "the licence of ${dll} is not in the zip: no Debian package holds ${path}")
    endif()
  endforeach()
endfunction()

if(WIN32)
  # One zip of every component, unpacked where the user likes, with the
  # project's licence at the top.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME sorvel-${PROJECT_VERSION}-win64)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT runtime)
  sorvel_install_windows_dlls()
  sorvel_install_opencv_development()
else()
  sorvel_default_maintainer(sorvel_maintainer)
  set(SORVEL_PACKAGE_MAINTAINER "${sorvel_maintainer}"
      CACHE STRING "Maintainer field of the Debian packages, \"name <address>\"")
  if(NOT SORVEL_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
    message(FATAL_ERROR "The Debian packages need a maintainer, \"name <address>\", not "
                        "'${SORVEL_PACKAGE_MAINTAINER}': set SORVEL_PACKAGE_MAINTAINER "
                        "(or DEBFULLNAME and DEBEMAIL, or git's user.name and user.email)")
  endif()
  sorvel_debian_packages()
  # Each Debian package has a synopsis of its own; cpack would otherwise
  # put the project's description in front of every one.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/SorvelCPackOptions.cmake)
endif()

include(CPack)
