# What `cmake --install` installs, the .deb that CPack makes of the same, and the portable
# package (CPack, .tar.gz).
#
# `cmake --install` to any prefix, and the .deb (prefix /usr), give the layout of
# cmake/install_dirs.cmake: bin/kestro-tv and bin/kestro-playlist; share/kestro-tv with the
# pictures and the marker kestro-tv.installed, by which the program knows its shared data folder
# (and keeps each user's favourites in the user's own data folder); libexec/kestro-tv with
# kestro-playlist-full; lib/kestro-tv/plugins with the stream guard; share/doc/kestro-tv with the
# copyright file and the changelog; share/man/man1 with the two manual pages; and, component "desktop", a desktop entry, its AppStream data
# and the icon at every size of icon.ico where Linux desktops look for them
# (<KESTRO_DESKTOP_DATADIR>/applications, .../metainfo and .../icons/hicolor/<size>/apps).
#
# Component "portable" is installed only when asked for by name (EXCLUDE_FROM_ALL), and the
# archive holds only it: one flat folder, kestro-tv-1.0.2-Linux/:
#   kestro-tv, bin/kestro-playlist, libexec/kestro-playlist-full (Linux), logo.png, splash.png,
#   icon.ico, favorites.json,
#   kestro-tv.package   the marker: beside the executable it makes this folder the resource
#                       directory and plugins/ the engine's VLC_PLUGIN_PATH
#   plugins/            a copy of the system's libVLC plug-ins and the stream guard, its
#                       plugins.dat cache made anew for the copy
# An unpacked folder has no fixed place for a desktop entry to point at, so it has none.

option(KESTRO_INSTALL_DESKTOP_ENTRY
       "Install a desktop entry, AppStream data and icons with cmake --install" ON)
set(KESTRO_DESKTOP_DATADIR "${CMAKE_INSTALL_DATADIR}" CACHE PATH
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

set(_kestro_pictures
  "${PROJECT_SOURCE_DIR}/resources/logo.png"
  "${PROJECT_SOURCE_DIR}/resources/splash.png"
  "${PROJECT_SOURCE_DIR}/resources/icon.ico")

# ---- the installed data folder and the documents Debian wants ----

install(FILES ${_kestro_pictures} DESTINATION ${KESTRO_INSTALL_DATADIR})
set(_kestro_installed_marker "${CMAKE_CURRENT_BINARY_DIR}/kestro-tv.installed")
file(WRITE "${_kestro_installed_marker}"
     "KESTRO TV ${PROJECT_VERSION}: this folder holds the installed program's data files. Each\n"
     "user's favorites.json is kept in $XDG_DATA_HOME/kestro-tv (else ~/.local/share/kestro-tv).\n")
install(FILES "${_kestro_installed_marker}" DESTINATION ${KESTRO_INSTALL_DATADIR})

# The changelog's newest entry is the version packaged. It and the manual pages are compressed as
# Debian wants them (gzip -9, no name or time in the header, so the same source gives the same
# bytes).
set(_kestro_changelog "${PROJECT_SOURCE_DIR}/resources/debian/changelog")
file(STRINGS "${_kestro_changelog}" _kestro_changelog_top LIMIT_COUNT 1)
if(NOT _kestro_changelog_top MATCHES "^kestro-tv \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "resources/debian/changelog begins with \"${_kestro_changelog_top}\"; "
                      "its newest entry must be for version ${PROJECT_VERSION}")
endif()
find_program(KESTRO_GZIP gzip REQUIRED)
set(_kestro_gzipped)
foreach(_pair "resources/debian/changelog;debian/changelog.gz"
              "resources/man/kestro-tv.1;man/kestro-tv.1.gz"
              "resources/man/kestro-playlist.1;man/kestro-playlist.1.gz")
  list(GET _pair 0 _source)
  list(GET _pair 1 _target)
  get_filename_component(_folder "${CMAKE_CURRENT_BINARY_DIR}/${_target}" DIRECTORY)
  add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${_target}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_folder}"
    COMMAND ${KESTRO_GZIP} -9 -n -c "${PROJECT_SOURCE_DIR}/${_source}"
            > "${CMAKE_CURRENT_BINARY_DIR}/${_target}"
    DEPENDS "${PROJECT_SOURCE_DIR}/${_source}"
    COMMENT "Compressing ${_source}")
  list(APPEND _kestro_gzipped "${CMAKE_CURRENT_BINARY_DIR}/${_target}")
endforeach()
add_custom_target(kestro_gzipped_docs ALL DEPENDS ${_kestro_gzipped})
install(FILES "${PROJECT_SOURCE_DIR}/resources/debian/copyright"
              "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz"
        DESTINATION ${KESTRO_INSTALL_DOCDIR})
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/man/kestro-tv.1.gz"
              "${CMAKE_CURRENT_BINARY_DIR}/man/kestro-playlist.1.gz"
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- the portable folder ----

install(FILES ${_kestro_pictures} "${PROJECT_SOURCE_DIR}/resources/favorites.json"
        DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)

set(_kestro_marker "${CMAKE_CURRENT_BINARY_DIR}/kestro-tv.package")
file(WRITE "${_kestro_marker}"
     "KESTRO TV ${PROJECT_VERSION}: this folder is the program's package. Its data files, its\n"
     "favorites.json and the plugins/ folder of the playback engine are read from here.\n")
install(FILES "${_kestro_marker}" DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)

if(IS_DIRECTORY "${KESTRO_VLC_PLUGINS_DIR}")
  install(DIRECTORY "${KESTRO_VLC_PLUGINS_DIR}/" DESTINATION plugins
          COMPONENT portable EXCLUDE_FROM_ALL
          USE_SOURCE_PERMISSIONS PATTERN "plugins.dat" EXCLUDE)
  if(KESTRO_VLC_CACHE_GEN)
    # The cache names each plug-in with its size and time; a stale or missing one makes every
    # start scan all plug-ins (hundreds of milliseconds).
    install(CODE "set(_kestro_cache_gen \"${KESTRO_VLC_CACHE_GEN}\")"
            COMPONENT portable EXCLUDE_FROM_ALL)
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
    ]] COMPONENT portable EXCLUDE_FROM_ALL)
  else()
    message(WARNING "vlc-cache-gen not found (Debian: libvlc-bin): the package will have no "
                    "plug-in cache and start more slowly")
  endif()
else()
  message(WARNING "libVLC plug-ins not found at \"${KESTRO_VLC_PLUGINS_DIR}\"; set "
                  "KESTRO_VLC_PLUGINS_DIR to package them")
endif()

# ---- desktop entry and icon (cmake --install and the .deb) ----

if(KESTRO_INSTALL_DESKTOP_ENTRY)
  install(CODE "
    set(_kestro_desktop_datadir \"${KESTRO_DESKTOP_DATADIR}\")
    set(_kestro_bindir \"${KESTRO_INSTALL_BINDIR}\")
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

    # The entry starts the installed program by its absolute path: the prefix's bin/ need not be
    # on PATH.
    set(_exe "${CMAKE_INSTALL_PREFIX}/${_kestro_bindir}/kestro-tv")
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

# ---- CPack: the .tar.gz of the portable folder and the .deb ----

# cpack (and `make install`) package what is built rather than building the whole tree first:
# `make package` builds before it packs, and the e2e suite packs the very binaries it tests,
# without relinking them under the other tests' feet.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME "kestro-tv")
set(CPACK_PACKAGE_VENDOR "Brantel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for the public IPTV streams of India")
set(CPACK_PACKAGE_CONTACT "The KESTRO TV team <hello@kestro.tv>")
set(CPACK_SYSTEM_NAME "Linux")
set(CPACK_PACKAGE_FILE_NAME "kestro-tv-${PROJECT_VERSION}-Linux")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_STRIP_FILES ON)

# The archive: the portable component alone, in one top folder.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL portable)

# The .deb: everything `cmake --install` installs, under /usr. Installed with DESTDIR, so that
# the install steps see the prefix /usr itself (the desktop entry names /usr/bin/kestro-tv).
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME "kestro-tv")
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestro.tv/")
# The first line of Description is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KESTRO TV plays the publicly available IPTV streams of Indian television
channels in its own window. Pick a category, all Indian channels or one of
fifteen languages, and the player downloads that public playlist, lists its
channels and plays the one you choose, with a search field, favourites kept
for each category, volume, fullscreen, keyboard shortcuts and the desktop's
media keys.")
# The libraries the binaries link, found by dpkg-shlibdeps, and what the engine and the texts
# need at run time without linking it: libVLC's plug-ins (http, TS and HLS, codecs, audio; the
# X11 video output), the fonts of the names and emoji, and the certificates of HTTPS playlists.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "vlc-plugin-base, vlc-plugin-video-output, fonts-dejavu-core, fonts-noto-color-emoji, "
    "fonts-noto-core, ca-certificates")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DEPENDS ${CPACK_DEBIAN_PACKAGE_DEPENDS})

# What differs between the two: read by cpack once per generator.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_generators.cmake")
include(CPack)
