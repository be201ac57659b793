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

# The guides go to share/doc/<package>, as Debian keeps them; the manual
# pages and --help name that directory.
set(KVBUS_DOC_ROOT ${CMAKE_INSTALL_DATAROOTDIR}/doc)

# Called once the program targets exist.
function(kvbus_install_programs)
  install(TARGETS kvbus-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
  # The test engineer's tools: the plot of a recording, the guide, the scenarios.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/plot RENAME kvbus-plot
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
  install(FILES ${PROJECT_SOURCE_DIR}/sim/testing-guide.md
          DESTINATION ${KVBUS_DOC_ROOT}/kvbus-sim COMPONENT sim)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/scenarios/
          DESTINATION ${KVBUS_DOC_ROOT}/kvbus-sim/examples COMPONENT sim
          FILES_MATCHING PATTERN "*.scn")
  if(TARGET panelx01)
    install(TARGETS panelx01 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT panel)
    # The operator's guide keeps its pictures beside it, where its links expect them.
    install(FILES ${PROJECT_SOURCE_DIR}/panel/README.md
            DESTINATION ${KVBUS_DOC_ROOT}/kvbus-panel COMPONENT panel)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/panel/doc/
            DESTINATION ${KVBUS_DOC_ROOT}/kvbus-panel/doc COMPONENT panel
            FILES_MATCHING PATTERN "*.png")
  endif()
  if(TARGET kvbus-scope)
    install(TARGETS kvbus-scope RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT scope)
  endif()
endfunction()
