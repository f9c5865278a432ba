# Installs the built library into a fresh prefix, then builds and runs a host
# program that only knows that prefix: once through find_package, once
# through pkg-config.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_arg})

# The installed programs carry no copy of the algorithm: they load the
# installed libsorvel.so.1, found relative to themselves.
file(GLOB_RECURSE modules ${prefix}/*/sorvel/_sorvel*.so)
if(READELF)
  foreach(program ${prefix}/bin/sorvel-deblur ${modules})
    execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "NEEDED[^\n]*\\[libsorvel\\.so\\.1\\]")
      message(FATAL_ERROR "${program} does not load libsorvel.so.1:\n${dynamic}")
    endif()
  endforeach()
endif()
run(${prefix}/bin/sorvel-deblur --help)
# The manual pages, where GNUInstallDirs puts them.
foreach(page sorvel-deblur sorvel-scene)
  file(GLOB_RECURSE manual ${prefix}/${page}.1)
  if(NOT manual MATCHES "/man1/${page}\\.1$")
    message(FATAL_ERROR "the manual page of ${page} was not installed")
  endif()
endforeach()
if(PYTHON AND modules)
  list(GET modules 0 module)
  get_filename_component(package_dir ${module} DIRECTORY)
  get_filename_component(site_dir ${package_dir} DIRECTORY)
  set(ENV{PYTHONPATH} ${site_dir})
  run(${PYTHON} -c "import importlib.metadata as m, sorvel; assert sorvel.__file__.startswith('${site_dir}'); assert m.version('sorvel') == sorvel.__version__")
endif()
build_and_run_host(${SOURCE_DIR}/consumer ${WORK_DIR}/find_package -DCMAKE_BUILD_TYPE=Release
                   -DCMAKE_PREFIX_PATH=${prefix})

if(PKG_CONFIG AND CXX)
  file(GLOB_RECURSE pc_files ${prefix}/*/sorvel.pc)
  if(NOT pc_files)
    message(FATAL_ERROR "sorvel.pc was not installed")
  endif()
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs sorvel
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know sorvel")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The library directory of the .pc file, for the run-time search path.
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir sorvel
                  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(host ${WORK_DIR}/pkg_config_host)
  run(${CXX} -std=c++17 ${SOURCE_DIR}/consumer/main.cpp -o ${host} ${flags} -Wl,-rpath,${libdir})
  run(${host})
endif()
