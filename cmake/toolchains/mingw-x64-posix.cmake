# 64-bit Windows with the posix thread model, which Qt for MinGW is built with
# (scripts/windows-qt): programs share Qt's GCC runtime DLLs, deployed beside them.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
