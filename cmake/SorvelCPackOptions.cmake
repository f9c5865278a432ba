# Read by cpack once per generator, after CPackConfig.cmake.

# The Debian packages each carry a synopsis of their own as the first line
# of their description; cpack would put the project's summary before it.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
