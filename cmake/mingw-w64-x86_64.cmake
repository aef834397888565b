# Cross build for 64-bit Windows with the mingw-w64 compilers of the posix thread model.
# Every program and library is linked self-contained (static libgcc, libstdc++ and
# winpthread), so no compiler runtime DLL has to sit beside it; test programs run under
# Wine through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static makes the driver take the archives of libgcc, libstdc++ and winpthread; the
# Windows system libraries stay DLL imports, because mingw's import libraries are
# archives themselves.
set(_servicemgr_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_servicemgr_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_servicemgr_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_servicemgr_static_runtime}")

# Test programs run under Wine, with the build tree's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
