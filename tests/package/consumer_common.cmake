# Helpers shared by the consumer checks.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGV}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}")
  endif()
endfunction()

set(config_arg "")
if(CONFIG)
  set(config_arg --config ${CONFIG})
endif()

# Configures SOURCE with the extra arguments, builds it and runs its `host`.
function(build_and_run_host source binary)
  run(${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR} ${ARGN})
  run(${CMAKE_COMMAND} --build ${binary} --parallel ${config_arg})
  find_program(host NAMES host PATHS ${binary} ${binary}/Release NO_DEFAULT_PATH NO_CACHE)
  if(NOT host)
    message(FATAL_ERROR "the host program was not built in ${binary}")
  endif()
  run(${host})
endfunction()
