# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads variant).
#
# WVORN_WINDOWS_DEPS names the folder the Windows builds of Qt, libpq, OpenSSL, libzip,
# expat, GoogleTest and nlohmann/json were installed into (scripts/build-windows sets it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WVORN_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${WVORN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WVORN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${WVORN_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${WVORN_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${WVORN_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WVORN_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${WVORN_MINGW_TRIPLET})
if(WVORN_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${WVORN_WINDOWS_DEPS})
  list(PREPEND CMAKE_PREFIX_PATH ${WVORN_WINDOWS_DEPS})
  # pkg-config must only see the Windows .pc files, never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${WVORN_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Programs run on the build machine; headers and libraries come only from the Windows
# folders. Packages may also come from the build machine, which Qt needs for its host
# tools (moc, rcc, uic of the same Qt version).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
