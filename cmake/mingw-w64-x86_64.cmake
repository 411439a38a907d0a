# Cross-build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The -posix compilers are used: their libstdc++ has std::thread and std::mutex (the
# -win32 ones of GCC 12 do not).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TQR_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TQR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TQR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TQR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TQR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 for mingw reports false overlaps (-Wrestrict) inside std::string's operator+
# when it inlines at -O3.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# The programs carry their C++ runtime and the thread library inside, so that they run
# with the system's DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config looks among the target's libraries only (none of the host's).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TQR_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
