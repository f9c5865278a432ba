# Sanitizer and fuzzer instrumentation for every target of the build.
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
