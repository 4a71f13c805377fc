# libtorrent-rasterbar as one target, updater::torrent, for the swarm
# (net/PeerSwarm) and the manifest tool (updater-manifest --swarm).
# Linux: Debian's shared library (libtorrent-rasterbar-dev), found through
# pkg-config. Windows: the static library scripts/windows-deps cross-builds
# into a prefix of its own (UPDATER_WINDOWS_TORRENT_DEPS, by default the
# libraries' prefix with -torrent appended), Boost's headers in it, found
# through its own libtorrent-rasterbar.pc; it links only the import libraries
# of system DLLs (ws2_32, mswsock, iphlpapi, bcrypt, crypt32).
# Its compile flags carry libtorrent's interface definitions (on Windows also
# WIN32_LEAN_AND_MEAN): link it PRIVATE, behind a header of our own that
# names no library type.
if(WIN32)
  set(UPDATER_WINDOWS_TORRENT_DEPS ${UPDATER_WINDOWS_DEPS}-torrent CACHE PATH
      "Prefix of libtorrent-rasterbar for Windows (scripts/windows-deps prints it)")
  if(NOT EXISTS ${UPDATER_WINDOWS_TORRENT_DEPS}/lib/pkgconfig/libtorrent-rasterbar.pc)
    message(FATAL_ERROR "no libtorrent-rasterbar in ${UPDATER_WINDOWS_TORRENT_DEPS}: run scripts/windows-deps")
  endif()
  # The library is looked up under the find roots only (the toolchain file).
  list(APPEND CMAKE_FIND_ROOT_PATH ${UPDATER_WINDOWS_TORRENT_DEPS})
  set(updater_pkg_config_libdir $ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} ${UPDATER_WINDOWS_TORRENT_DEPS}/lib/pkgconfig)
  pkg_check_modules(TORRENT REQUIRED IMPORTED_TARGET libtorrent-rasterbar)
  set(ENV{PKG_CONFIG_LIBDIR} ${updater_pkg_config_libdir})
else()
  pkg_check_modules(TORRENT REQUIRED IMPORTED_TARGET libtorrent-rasterbar)
endif()

add_library(updater_torrent INTERFACE)
target_link_libraries(updater_torrent INTERFACE PkgConfig::TORRENT)
add_library(updater::torrent ALIAS updater_torrent)
