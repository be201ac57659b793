# What makes mvctrl00 usable from outside this tree: the version header, the
# versioned file name and SONAME, the alias target, and the install rules of
# the library, its headers, its CMake package and its pkg-config file.
# Included at the end of library/CMakeLists.txt.
target_include_directories(mvctrl00_internal INTERFACE ${MVCTRL00_GENERATED_INCLUDE_DIR})
target_include_directories(mvctrl00 PUBLIC
  $<BUILD_INTERFACE:${MVCTRL00_GENERATED_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

if(NOT WIN32)
  # libmvctrl00.so.6.3.0, SONAME libmvctrl00.so.6: the major version is the ABI.
  set_target_properties(mvctrl00 PROPERTIES
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
set_target_properties(mvctrl00 PROPERTIES EXPORT_NAME mvctrl00)
# The same name as find_package gives, for add_subdirectory users.
add_library(mvctrl00::mvctrl00 ALIAS mvctrl00)

set(MVCTRL00_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mvctrl00)
install(TARGETS mvctrl00 EXPORT mvctrl00Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES
  ${PROJECT_SOURCE_DIR}/library/include/mvctrl00.h
  ${PROJECT_SOURCE_DIR}/library/include/mvctrl00_cycle.h
  ${PROJECT_SOURCE_DIR}/library/include/mvctrl00_reason.h
  ${PROJECT_SOURCE_DIR}/library/include/mvctrl00_status.h
  ${PROJECT_SOURCE_DIR}/library/include/mvctrl00_codes.h
  ${PROJECT_SOURCE_DIR}/library/include/mvctrl00_wait.h
  ${MVCTRL00_GENERATED_INCLUDE_DIR}/mvctrl00_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/mvctrl00Config.cmake.in
  ${PROJECT_BINARY_DIR}/generated/mvctrl00Config.cmake
  INSTALL_DESTINATION ${MVCTRL00_CMAKE_DIR})
# A program built against 6.3 runs with any later 6.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/mvctrl00ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(EXPORT mvctrl00Targets NAMESPACE mvctrl00:: DESTINATION ${MVCTRL00_CMAKE_DIR}
        COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/generated/mvctrl00Config.cmake
              ${PROJECT_BINARY_DIR}/generated/mvctrl00ConfigVersion.cmake
        DESTINATION ${MVCTRL00_CMAKE_DIR} COMPONENT development)

# pkg-config: paths relative to the .pc file, so that `cmake --install
# --prefix DIR` works wherever DIR is; a system prefix keeps plain paths,
# which pkg-config then leaves out of the flags it prints.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(MVCTRL00_PC_PREFIX "/usr")
else()
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(MVCTRL00_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/mvctrl00.pc.in
               ${PROJECT_BINARY_DIR}/generated/mvctrl00.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/mvctrl00.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Example sources, with a CMakeLists.txt that builds them against the install.
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/quickstart.c
  ${PROJECT_SOURCE_DIR}/examples/first_call.c
  ${PROJECT_SOURCE_DIR}/examples/homing.c
  ${PROJECT_SOURCE_DIR}/examples/positioning_alarm.c
  ${PROJECT_SOURCE_DIR}/examples/io_handshake.c
  ${PROJECT_SOURCE_DIR}/examples/standalone/CMakeLists.txt
  DESTINATION ${KVBUS_EXAMPLES_DIR} COMPONENT development)
