# Cross-builds for Windows x86-64 with Debian's mingw-w64 GCC:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The libraries come from the prefix scripts/windows-deps builds (UPDATER_WINDOWS_DEPS,
# by default the one it built last); zlib from Debian's libz-mingw-w64-dev. Programs
# link statically: nothing but the system's DLLs beside them. Programs built here run
# on this machine under wine (ctest and gtest_discover_tests use it as the emulator).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(UPDATER_WINDOWS_TRIPLET x86_64-w64-mingw32)
set(UPDATER_WINDOWS_SYSROOT /usr/${UPDATER_WINDOWS_TRIPLET})

# The posix variants: GCC 12's win32 variant has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${UPDATER_WINDOWS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UPDATER_WINDOWS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${UPDATER_WINDOWS_TRIPLET}-windres)
# CMake finds no binutils by the names of the -posix compilers: named here.
find_program(CMAKE_AR ${UPDATER_WINDOWS_TRIPLET}-ar REQUIRED)
find_program(CMAKE_RANLIB ${UPDATER_WINDOWS_TRIPLET}-ranlib REQUIRED)

if(NOT DEFINED UPDATER_WINDOWS_DEPS)
  if(DEFINED ENV{UPDATER_WINDOWS_DEPS})
    set(UPDATER_WINDOWS_DEPS $ENV{UPDATER_WINDOWS_DEPS})
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(UPDATER_WINDOWS_DEPS $ENV{XDG_CACHE_HOME}/updater-deps/windows-x86_64)
  else()
    set(UPDATER_WINDOWS_DEPS $ENV{HOME}/.cache/updater-deps/windows-x86_64)
  endif()
endif()
set(UPDATER_WINDOWS_DEPS ${UPDATER_WINDOWS_DEPS} CACHE PATH
    "Prefix of the Windows libraries (scripts/windows-deps prints it)")
if(NOT EXISTS ${UPDATER_WINDOWS_DEPS}/lib/pkgconfig)
  message(FATAL_ERROR "no Windows libraries in ${UPDATER_WINDOWS_DEPS}: run scripts/windows-deps")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATER_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${UPDATER_WINDOWS_DEPS} ${UPDATER_WINDOWS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the Windows prefix and the mingw sysroot (zlib.pc), never the
# build machine's own .pc files, and hands out the flags of a static link
# (Libs.private, Requires.private).
set(ENV{PKG_CONFIG_LIBDIR} ${UPDATER_WINDOWS_DEPS}/lib/pkgconfig:${UPDATER_WINDOWS_SYSROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# Only static archives are found: the sysroot holds zlib's DLL import library
# beside the static one, and CMake's Windows rules, read after this file, would
# prefer the import library (for FindZLIB and for pkg-config's -lz alike).
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-static.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Without a display wine still runs console programs; its own diagnostics and the
# Mono and Gecko installers it would offer are left out.
find_program(UPDATER_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${UPDATER_WINE})
