# Install rules and the relocatable CMake package sorvel::sorvel. Each
# rule names its component, the unit of the Debian split: runtime (the
# shared library), development (headers, the unversioned link, the CMake
# and pkg-config files), tools and python (in their own folders).
include(CMakePackageConfigHelpers)

set(SORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sorvel)

install(TARGETS sorvel ostreldata
  EXPORT sorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/sorvel
                  ${PROJECT_SOURCE_DIR}/platform/ostreldata/include/ostrel
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT sorvelTargets NAMESPACE sorvel:: DESTINATION ${SORVEL_CMAKE_DIR}
        COMPONENT development)

# A static libsorvel brings its link to TBB (src/parallel) to the host.
set(SORVEL_CONFIG_DEPENDENCIES "")
if(TBB_FOUND AND NOT SORVEL_BUILD_SHARED)
  set(SORVEL_CONFIG_DEPENDENCIES "find_dependency(TBB CONFIG)")
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sorvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sorvelConfig.cmake
  INSTALL_DESTINATION ${SORVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sorvelConfig.cmake
              ${PROJECT_BINARY_DIR}/sorvelConfigVersion.cmake
        DESTINATION ${SORVEL_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found relative to the .pc file, so the package
# stays relocatable like the CMake one. On Linux sorvel.pc requires
# opencv4.pc. The OpenCV that the Windows zip carries has none (OpenCV
# writes one only when asked), so the zip's sorvel.pc names that OpenCV's
# flags itself: its headers and import libraries are in the zip too.
file(RELATIVE_PATH SORVEL_PC_RELATIVE_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" SORVEL_PC_RELATIVE_PREFIX "${SORVEL_PC_RELATIVE_PREFIX}")
set(SORVEL_PC_CFLAGS "")
if(NOT SORVEL_BUILD_SHARED)
  set(SORVEL_PC_CFLAGS " -DSORVEL_STATIC_DEFINE")
endif()
if(WIN32 AND SORVEL_PACKAGING)
  set(SORVEL_PC_REQUIRES "")
  string(PREPEND SORVEL_PC_CFLAGS " -I\${includedir}/opencv4")
  set(SORVEL_PC_LIBS "")
  foreach(module imgproc core)
    get_target_property(configs opencv_${module} IMPORTED_CONFIGURATIONS)
    list(GET configs 0 config)
    get_target_property(implib opencv_${module} IMPORTED_IMPLIB_${config})
    get_filename_component(implib "${implib}" NAME)
    string(REGEX REPLACE "^lib(.+)\\.dll\\.a$" "\\1" name "${implib}")
    string(APPEND SORVEL_PC_LIBS " -l${name}")
  endforeach()
else()
  set(SORVEL_PC_REQUIRES "opencv4")
  set(SORVEL_PC_LIBS "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/sorvel.pc.in ${PROJECT_BINARY_DIR}/sorvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sorvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
