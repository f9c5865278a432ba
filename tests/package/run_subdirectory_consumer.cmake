# Builds and runs a host project that pulls the source tree in with
# add_subdirectory, as a static library. The host is configured without a
# build type, which it must keep: sorvel picks one only as the top-level
# project.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
build_and_run_host(${SOURCE_DIR}/subdirectory ${WORK_DIR}/build -DSORVEL_SOURCE_DIR=${SORVEL_SOURCE_DIR})

file(STRINGS ${WORK_DIR}/build/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$")
  message(FATAL_ERROR "sorvel changed the host's build type: ${build_type}")
endif()
