# Builds and runs a host project that pulls the source tree in with
# add_subdirectory, as a static library.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
build_and_run_host(${SOURCE_DIR}/subdirectory ${WORK_DIR}/build -DSORVEL_SOURCE_DIR=${SORVEL_SOURCE_DIR})
