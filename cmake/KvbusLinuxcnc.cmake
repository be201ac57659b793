# LinuxCNC for the HAL component (linuxcnc/): its headers and the folder its
# rtapi_app loads modules from, as linuxcnc-uspace-dev's Makefile.modinc
# names it. Sets KVBUS_LINUXCNC_FOUND.
find_path(LINUXCNC_INCLUDE_DIR hal.h PATH_SUFFIXES linuxcnc)
find_file(LINUXCNC_MODINC Makefile.modinc PATHS /usr/share/linuxcnc NO_DEFAULT_PATH)
set(KVBUS_LINUXCNC_FOUND OFF)
if(LINUXCNC_INCLUDE_DIR AND LINUXCNC_MODINC)
  set(KVBUS_LINUXCNC_FOUND ON)
  find_package(Threads REQUIRED)
  # The installed LinuxCNC's folder is the last RTLIBDIR the file sets.
  file(STRINGS ${LINUXCNC_MODINC} rtlib REGEX "^RTLIBDIR :=")
  list(GET rtlib -1 rtlib)
  string(REGEX REPLACE "^RTLIBDIR := *" "" rtlib "${rtlib}")
  # Relative to the prefix, as every install path: where it lies under the
  # prefix (the packages' /usr), LinuxCNC's own folder.
  file(RELATIVE_PATH relative ${CMAKE_INSTALL_PREFIX} ${rtlib})
  if(relative MATCHES "^\\.\\.")
    set(relative ${CMAKE_INSTALL_LIBDIR}/linuxcnc/modules)
  endif()
  set(KVBUS_LINUXCNC_MODULE_DIR ${relative} CACHE STRING
      "Where kvbus.so is installed: LinuxCNC's module folder (${rtlib}), relative to the prefix")
  if(NOT "${CMAKE_INSTALL_PREFIX}/${KVBUS_LINUXCNC_MODULE_DIR}" STREQUAL "${rtlib}")
    message(STATUS "kvbus.so installs to ${CMAKE_INSTALL_PREFIX}/${KVBUS_LINUXCNC_MODULE_DIR}, "
                   "but LinuxCNC loads modules from ${rtlib}")
  endif()
  # rtapi_app runs setuid and ignores LD_LIBRARY_PATH: the library where the
  # loader does not look is found through an absolute run path.
  list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
  if(system_libdir GREATER -1)
    set(KVBUS_MODULE_RPATH "")
  else()
    set(KVBUS_MODULE_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
  endif()
else()
  message(STATUS "LinuxCNC (linuxcnc-uspace-dev) not found: no HAL component")
endif()
