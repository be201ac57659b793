# The project version, stated once in project(), becomes mvctrl00_version.h:
# the headers, the ELF version record, the Windows resource and --version of
# the programs all take it from there.
set(MVCTRL00_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${PROJECT_SOURCE_DIR}/library/include/mvctrl00_version.h.in
               ${MVCTRL00_GENERATED_INCLUDE_DIR}/mvctrl00_version.h @ONLY)
# Every target of the tree sees it: several build the version record's source
# into their own copy of the library (tests, benchmarks, fuzz targets).
include_directories(${MVCTRL00_GENERATED_INCLUDE_DIR})
