# Cross-compiles the Windows-only translation units with MinGW-w64: the DLL
# load routine, and the export macro in its three forms (building the DLL,
# using it, static). OpenCV for Windows is not needed for these.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGV}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(flags -std=c++17 -Wall -Wextra -Werror -I${ROOT}/include)
file(MAKE_DIRECTORY ${WORK_DIR})
run(${MINGW_CXX} ${flags} -DSORVEL_BUILDING_LIBRARY -c ${ROOT}/src/api/dll_entry.cpp
    -o ${WORK_DIR}/dll_entry.obj)
run(${MINGW_CXX} ${flags} -DSORVEL_BUILDING_LIBRARY -c ${PROBE} -o ${WORK_DIR}/probe.obj)

# What SORVEL_API becomes with `define`: `expected` is dllexport, dllimport
# or nothing.
function(expect_api define expected)
  run(${MINGW_CXX} ${flags} ${define} -E -P ${PROBE})
  set(found "")
  foreach(attribute dllexport dllimport)
    string(FIND "${output}" "${attribute}" at)
    if(NOT at EQUAL -1)
      list(APPEND found ${attribute})
    endif()
  endforeach()
  if(NOT "${found}" STREQUAL "${expected}")
    message(FATAL_ERROR "with '${define}' SORVEL_API gives '${found}', not '${expected}':\n${output}")
  endif()
endfunction()

expect_api(-DSORVEL_BUILDING_LIBRARY dllexport)
expect_api(-DSORVEL_USING_LIBRARY dllimport)
expect_api(-DSORVEL_STATIC_DEFINE "")
message(STATUS "dll_entry.cpp and the export macro compile for Windows")
