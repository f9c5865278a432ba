# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 packages.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake ...
#
# Libraries built for Windows are found only below the MinGW sysroot and in
# the folders given in CMAKE_PREFIX_PATH / <Package>_DIR (for example a
# cross-built OpenCV), never among the host's Linux libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SORVEL_MINGW_TRIPLET x86_64-w64-mingw32)

# The posix thread model first: GCC 12's win32 model has no std::thread or
# std::mutex, which OpenCV and the library both use.
find_program(CMAKE_C_COMPILER NAMES ${SORVEL_MINGW_TRIPLET}-gcc-posix ${SORVEL_MINGW_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${SORVEL_MINGW_TRIPLET}-g++-posix ${SORVEL_MINGW_TRIPLET}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${SORVEL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SORVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-built prefixes outside the sysroot (CMAKE_PREFIX_PATH) are roots of
# their own, so find_package looks inside them as well.
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${prefix}")
endforeach()

# GCC cannot keep the stack 32- or 64-byte aligned on Win64, so spilled AVX
# and AVX-512 registers may land at unaligned addresses; the assembler then
# encodes aligned vector moves as unaligned ones, which never fault.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Lets ctest (and gtest_discover_tests) run the cross-built programs.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(SORVEL_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(NOT SORVEL_WINE64)
    find_program(SORVEL_WINE64 NAMES wine NO_CMAKE_FIND_ROOT_PATH)
  endif()
  if(SORVEL_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${SORVEL_WINE64}")
  endif()
endif()
