# The portable package (CPack, .tar.gz) and the desktop entry of `cmake --install`.
#
# Component "portable", together with the programs (installed without a component), makes one flat
# folder, kestro-tv-1.0.2-Linux/:
#   kestro-tv, bin/kestro-playlist, libexec/kestro-playlist-full (Linux), logo.png, splash.png,
#   icon.ico, favorites.json,
#   kestro-tv.package   the marker: beside the executable it makes this folder the resource
#                       directory and plugins/ the engine's VLC_PLUGIN_PATH
#   plugins/            a copy of the system's libVLC plug-ins, its plugins.dat cache made anew
#                       for the copy
# Component "desktop" adds a desktop entry, its AppStream data and the icon at every size of
# icon.ico where Linux desktops look for them (<KESTRO_DESKTOP_DATADIR>/applications, .../metainfo
# and .../icons/hicolor/<size>/apps). `cmake --install`
# installs every component; the archive leaves "desktop" out, since an unpacked folder has no
# fixed place for its entry to point at.

option(KESTRO_INSTALL_DESKTOP_ENTRY
       "Install a desktop entry, AppStream data and icons with cmake --install" ON)
set(KESTRO_DESKTOP_DATADIR "share" CACHE PATH
    "Data folder for the desktop entry and icon; relative paths are taken under the install prefix")

# Where libVLC's plug-ins and its cache generator live on this system.
set(_kestro_vlc_libdir "${LIBVLC_LIBDIR}")
if(NOT _kestro_vlc_libdir)
  set(_kestro_vlc_libdir "${LIBVLC_PREFIX}/lib")
endif()
pkg_get_variable(_kestro_vlc_pluginsdir vlc-plugin pluginsdir)
if(NOT _kestro_vlc_pluginsdir)
  set(_kestro_vlc_pluginsdir "${_kestro_vlc_libdir}/vlc/plugins")
endif()
set(KESTRO_VLC_PLUGINS_DIR "${_kestro_vlc_pluginsdir}" CACHE PATH
    "libVLC plug-in folder copied into the package")
find_program(KESTRO_VLC_CACHE_GEN vlc-cache-gen PATHS "${_kestro_vlc_libdir}/vlc" NO_DEFAULT_PATH)
find_program(KESTRO_VLC_CACHE_GEN vlc-cache-gen)

# ---- the portable folder ----

install(FILES
  "${PROJECT_SOURCE_DIR}/resources/logo.png"
  "${PROJECT_SOURCE_DIR}/resources/splash.png"
  "${PROJECT_SOURCE_DIR}/resources/icon.ico"
  "${PROJECT_SOURCE_DIR}/resources/favorites.json"
  DESTINATION . COMPONENT portable)

set(_kestro_marker "${CMAKE_CURRENT_BINARY_DIR}/kestro-tv.package")
file(WRITE "${_kestro_marker}"
     "KESTRO TV ${PROJECT_VERSION}: this folder is the program's package. Its data files, its\n"
     "favorites.json and the plugins/ folder of the playback engine are read from here.\n")
install(FILES "${_kestro_marker}" DESTINATION . COMPONENT portable)

if(IS_DIRECTORY "${KESTRO_VLC_PLUGINS_DIR}")
  install(DIRECTORY "${KESTRO_VLC_PLUGINS_DIR}/" DESTINATION plugins COMPONENT portable
          USE_SOURCE_PERMISSIONS PATTERN "plugins.dat" EXCLUDE)
  if(KESTRO_VLC_CACHE_GEN)
    # The cache names each plug-in with its size and time; a stale or missing one makes every
    # start scan all plug-ins (hundreds of milliseconds).
    install(CODE "set(_kestro_cache_gen \"${KESTRO_VLC_CACHE_GEN}\")" COMPONENT portable)
    install(CODE [[
      set(_plugins "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/plugins")
      message(STATUS "Plug-in cache: ${_plugins}/plugins.dat")
      execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=VLC_PLUGIN_PATH
                "${_kestro_cache_gen}" "${_plugins}"
        RESULT_VARIABLE _result OUTPUT_QUIET ERROR_QUIET)
      if(NOT _result EQUAL 0 OR NOT EXISTS "${_plugins}/plugins.dat")
        message(FATAL_ERROR "vlc-cache-gen could not write ${_plugins}/plugins.dat (${_result})")
      endif()
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/plugins/plugins.dat")
    ]] COMPONENT portable)
  else()
    message(WARNING "vlc-cache-gen not found (Debian: libvlc-bin): the package will have no "
                    "plug-in cache and start more slowly")
  endif()
else()
  message(WARNING "libVLC plug-ins not found at \"${KESTRO_VLC_PLUGINS_DIR}\"; set "
                  "KESTRO_VLC_PLUGINS_DIR to package them")
endif()

# ---- desktop entry and icon (cmake --install only) ----

if(KESTRO_INSTALL_DESKTOP_ENTRY)
  install(CODE "
    set(_kestro_desktop_datadir \"${KESTRO_DESKTOP_DATADIR}\")
    set(_kestro_desktop_file \"${PROJECT_SOURCE_DIR}/resources/kestro-tv.desktop\")
    set(_kestro_icon_file \"${PROJECT_SOURCE_DIR}/resources/icon.ico\")
    set(_kestro_python \"${KESTRO_PYTHON}\")
    set(_kestro_desktop_tmp \"${CMAKE_BINARY_DIR}/desktop-entry\")
    set(_kestro_metainfo_file \"${PROJECT_SOURCE_DIR}/resources/kestro-tv.metainfo.xml\")
    set(_kestro_icon_tool \"${PROJECT_SOURCE_DIR}/tools/icon-pngs\")
  " COMPONENT desktop)
  install(CODE [[
    # file(INSTALL) puts DESTDIR in front by itself and records the files in the manifest.
    if(IS_ABSOLUTE "${_kestro_desktop_datadir}")
      set(_data "${_kestro_desktop_datadir}")
    else()
      set(_data "${CMAKE_INSTALL_PREFIX}/${_kestro_desktop_datadir}")
    endif()
    # A scratch folder of this install's own: the suite installs into several prefixes at once.
    file(MAKE_DIRECTORY "${_kestro_desktop_tmp}")
    execute_process(
      COMMAND "${_kestro_python}" -c "import sys, tempfile; print(tempfile.mkdtemp(dir=sys.argv[1]))"
              "${_kestro_desktop_tmp}"
      OUTPUT_VARIABLE _kestro_desktop_tmp OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(_icon_tmp "${_kestro_desktop_tmp}/icons")

    # The entry starts the installed program by its absolute path: the flat folder is not on PATH.
    set(_exe "${CMAKE_INSTALL_PREFIX}/kestro-tv")
    set(_exec "${_exe}")
    if(_exe MATCHES "[ \"'\\\\$`]")
      string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _exec "${_exe}")
      set(_exec "\"${_exec}\"")
    endif()
    file(READ "${_kestro_desktop_file}" _entry)
    string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${_exec}" _entry "${_entry}")
    string(REGEX REPLACE "\nTryExec=[^\n]*" "\nTryExec=${_exe}" _entry "${_entry}")
    file(WRITE "${_kestro_desktop_tmp}/kestro-tv.desktop" "${_entry}")
    file(INSTALL "${_kestro_desktop_tmp}/kestro-tv.desktop" DESTINATION "${_data}/applications")

    # What software centres list: the AppStream data, beside the entry it launches.
    file(INSTALL "${_kestro_metainfo_file}" DESTINATION "${_data}/metainfo")

    # The icon at every size icon.ico holds: PNG pictures byte for byte, bitmaps converted.
    execute_process(
      COMMAND "${_kestro_python}" "${_kestro_icon_tool}" "${_kestro_icon_file}" "${_icon_tmp}"
              kestro-tv
      RESULT_VARIABLE _result OUTPUT_VARIABLE _sizes ERROR_VARIABLE _error
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "Cannot make the desktop icons from ${_kestro_icon_file}: ${_error}")
    endif()
    string(REPLACE "\n" ";" _sizes "${_sizes}")
    foreach(_size IN LISTS _sizes)
      file(INSTALL "${_icon_tmp}/${_size}/kestro-tv.png"
           DESTINATION "${_data}/icons/hicolor/${_size}/apps")
    endforeach()
    file(REMOVE_RECURSE "${_kestro_desktop_tmp}")
  ]] COMPONENT desktop)
endif()

# ---- CPack: one .tar.gz of the flat folder ----

# cpack (and `make install`) package what is built rather than building the whole tree first:
# `make package` builds before it packs, and the e2e suite packs the very binaries it tests,
# without relinking them under the other tests' feet.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME "kestro-tv")
set(CPACK_PACKAGE_VENDOR "Brantel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KESTRO TV, a player for the public IPTV streams of India")
set(CPACK_SYSTEM_NAME "Linux")
set(CPACK_PACKAGE_FILE_NAME "kestro-tv-${PROJECT_VERSION}-Linux")
set(CPACK_GENERATOR "TGZ")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified portable)
set(CPACK_STRIP_FILES ON)
include(CPack)
