# Sanitizer and fuzzer instrumentation for every target of the build.

# MinGW-w64 ships no sanitizer runtimes, and the flags below are GCC's and
# clang's, not MSVC's.
if(WIN32 AND (SORVEL_SANITIZE OR SORVEL_BUILD_FUZZERS))
  message(FATAL_ERROR "SORVEL_SANITIZE and SORVEL_BUILD_FUZZERS are not supported for Windows")
endif()

if(SORVEL_SANITIZE)
  add_compile_options(-fsanitize=${SORVEL_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${SORVEL_SANITIZE})
endif()

if(SORVEL_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SORVEL_BUILD_FUZZERS needs clang (CXX=clang++)")
  endif()
  # Coverage for libFuzzer in the library and everything else; the harness
  # itself links the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
