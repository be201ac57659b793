# Install directories (GNUInstallDirs) and where installed programs look for
# libmvctrl00: nowhere special when it goes to a directory the loader already
# searches, else the library directory relative to the program.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/Mvctrl00Version.cmake)

set(KVBUS_EXAMPLES_DIR ${CMAKE_INSTALL_DOCDIR}/examples CACHE STRING
    "Where the example sources are installed (relative to the prefix)")

list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
if(system_libdir GREATER -1)
  set(KVBUS_INSTALL_RPATH "")
else()
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(KVBUS_INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endif()

# Called once the program targets exist.
function(kvbus_install_programs)
  install(TARGETS kvbus-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
  if(TARGET panelx01)
    install(TARGETS panelx01 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT panel)
  endif()
endfunction()
