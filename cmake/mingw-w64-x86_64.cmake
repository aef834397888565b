# Cross build for 64-bit Windows with the mingw-w64 compilers of the posix thread model
# (Debian: g++-mingw-w64-x86-64-posix). Every program and library is linked
# self-contained (static libgcc, libstdc++ and winpthread), so no compiler runtime DLL has
# to sit beside it; programs run under Wine through wine-run.sh beside this file.
#
#   cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=<this file> [-DCMAKE_PREFIX_PATH=...]
#
# The servicemgr package installs this file in <prefix>/share/servicemgr/toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries, headers and packages come only from Windows roots: the mingw-w64 sysroot, and
# every prefix named in CMAKE_PREFIX_PATH (such as an installed servicemgr package), so
# that find_package finds them there as in a native build. The build machine's own
# prefixes (/usr) hold Linux packages and are never searched.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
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

# Test programs (and try_run) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
