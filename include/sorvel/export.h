// Symbol export for the sorvel library. The library is built with hidden
// visibility; SORVEL_API marks the one class that a host links against.
#pragma once

#if defined(SORVEL_STATIC_DEFINE)
#  define SORVEL_API
#elif defined(_WIN32)
#  if defined(SORVEL_BUILDING_LIBRARY)
#    define SORVEL_API __declspec(dllexport)
#  else
#    define SORVEL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define SORVEL_API __attribute__((visibility("default")))
#else
#  define SORVEL_API
#endif
