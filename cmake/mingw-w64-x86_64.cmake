# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX threads
# flavour, which std::thread needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries cross-built for Windows (scripts/windows-deps.sh) come in through
# CMAKE_PREFIX_PATH; searches stay inside the roots, so those prefixes are
# roots too, ahead of mingw-w64's own.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the .pc files of those roots only, never the host's.
set(kalmoor_pkg_config_path "")
foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
  string(APPEND kalmoor_pkg_config_path "${root}/lib/pkgconfig:")
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} "${kalmoor_pkg_config_path}")

# A Qt cross-built for Windows runs Debian's own moc, uic and rcc.
set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt tools are installed")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake CACHE PATH
  "The host Qt's CMake packages")

# Tests run the Windows executables through wine; Debian keeps wine64 out of PATH.
find_program(KALMOOR_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KALMOOR_WINE64})
