# Debian packages from the install components (cpack -G DEB, scripts/package):
#   runtime     -> libmvctrl00-6     the shared library
#   development -> libmvctrl00-dev   headers, link, CMake and pkg-config files,
#                                    section 3 pages, example sources
#   sim         -> kvbus-sim         with kvbus-plot, the test guide and scenarios
#   panel       -> kvbus-panel       with the operator's guide
#   scope       -> kvbus-scope       live traces of kvbus-sim (Qt; apart, so
#                                    that the simulator needs no display libraries)
#   python      -> python3-kvbus     the Python package (also a wheel, python/)
#   linuxcnc    -> linuxcnc-kvbus    the HAL component, its mill and kvbus-linuxcnc
#                                    (where linuxcnc-uspace-dev is found)
# Dependencies come from dpkg-shlibdeps and from the component graph below.
set(KVBUS_PACKAGE_MAINTAINER "kvbus developers <kvbus@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvbus)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_CONTACT "${KVBUS_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KVBUS_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Component DEPENDS below become Depends: of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Each package's description: a summary line, then paragraphs wrapped for
# `apt show`; scripts/install-check compares the built packages with them.
# No double quote or semicolon in them: CPack's configuration cuts the text there.
set(components runtime development)
if(NOT KVBUS_LIBRARY_ONLY)
  list(APPEND components sim python)
endif()
if(KVBUS_PANEL)
  list(APPEND components panel scope)
endif()
if(KVBUS_LINUXCNC_FOUND)
  list(APPEND components linuxcnc)
endif()
foreach(component ${components})
  string(TOUPPER ${component} upper)
  file(READ ${PROJECT_SOURCE_DIR}/cmake/descriptions/${component}.txt description)
  string(STRIP "${description}" description)
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${description}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/cmake/descriptions/${component}.txt)
endforeach()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libmvctrl00-${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# shlibs for the library's users; the loader cache is refreshed by dpkg's
# ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/templates/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmvctrl00-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)

set(CPACK_DEBIAN_SIM_PACKAGE_NAME kvbus-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION electronics)
# kvbus-plot; the simulator's own needs come from the link-time scan.
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "python3, python3-matplotlib")

set(CPACK_DEBIAN_PANEL_PACKAGE_NAME kvbus-panel)
set(CPACK_DEBIAN_PANEL_PACKAGE_SECTION electronics)
# The panel loads the library at run time, so the link-time scan cannot see it.
set(CPACK_COMPONENT_PANEL_DEPENDS runtime)

set(CPACK_DEBIAN_SCOPE_PACKAGE_NAME kvbus-scope)
set(CPACK_DEBIAN_SCOPE_PACKAGE_SECTION electronics)
# It draws what a simulator of the same version streams.
set(CPACK_DEBIAN_SCOPE_PACKAGE_RECOMMENDS "kvbus-sim (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")

set(CPACK_DEBIAN_LINUXCNC_PACKAGE_NAME linuxcnc-kvbus)
set(CPACK_DEBIAN_LINUXCNC_PACKAGE_SECTION electronics)
# rtapi_app loads the module; the library comes from the link-time scan, and
# the runner script starts the simulator.
set(CPACK_COMPONENT_LINUXCNC_DEPENDS runtime)
# The scan finds libmvctrl00 in the build; the dependency on its package is
# the component's above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_LINUXCNC_PACKAGE_DEPENDS "linuxcnc-uspace")
set(CPACK_DEBIAN_LINUXCNC_PACKAGE_RECOMMENDS "kvbus-sim (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")

# Pure Python: the library through ctypes, the simulator as a program.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kvbus)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "kvbus-sim (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), python3-pytest")
# Byte-compiled on installation and cleaned on removal, as Debian's Python packages are.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/templates/python/postinst ${PROJECT_SOURCE_DIR}/cmake/templates/python/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every package carries the copyright and changelog Debian expects.
set(package_docs ${PROJECT_BINARY_DIR}/generated/package-docs)
file(MAKE_DIRECTORY ${package_docs})
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component ${components})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/changelog.in
                 ${package_docs}/${package}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nf ${package_docs}/${package}/changelog.Debian)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/templates/copyright
                ${package_docs}/${package}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
include(CPack)
