# Install rules and the relocatable CMake package sorvel::sorvel.
include(CMakePackageConfigHelpers)

set(SORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sorvel)

install(TARGETS sorvel ostreldata
  EXPORT sorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/sorvel
                  ${PROJECT_SOURCE_DIR}/platform/ostreldata/include/ostrel
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT sorvelTargets NAMESPACE sorvel:: DESTINATION ${SORVEL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sorvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sorvelConfig.cmake
  INSTALL_DESTINATION ${SORVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sorvelConfig.cmake
              ${PROJECT_BINARY_DIR}/sorvelConfigVersion.cmake
        DESTINATION ${SORVEL_CMAKE_DIR})
