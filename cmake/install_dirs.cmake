# Where `cmake --install` and the .deb put each part of the program, below the install prefix:
#   bin/kestro-tv, bin/kestro-playlist          KESTRO_INSTALL_BINDIR
#   share/kestro-tv/                            KESTRO_INSTALL_DATADIR: the pictures, and the
#                                               marker that makes it the program's data folder
#   libexec/kestro-tv/                          KESTRO_INSTALL_HELPERDIR: programs the others start
#   lib/kestro-tv/plugins/                      KESTRO_INSTALL_PLUGINDIR: the stream guard, which
#                                               the program adds to VLC_PLUGIN_PATH
#   share/doc/kestro-tv/                        KESTRO_INSTALL_DOCDIR: copyright and changelog
# The programs find the others from their own folder, so every one of these must be relative:
# the compiled-in relative paths (KESTRO_*_FROM_BIN) then hold for any prefix, /usr of the .deb
# as well as a folder of the user's.
#
# The portable archive lays the same files out in one folder of its own (packaging.cmake).
include(GNUInstallDirs)

set(KESTRO_INSTALL_BINDIR "${CMAKE_INSTALL_BINDIR}")
set(KESTRO_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/kestro-tv")
set(KESTRO_INSTALL_HELPERDIR "${CMAKE_INSTALL_LIBEXECDIR}/kestro-tv")
set(KESTRO_INSTALL_PLUGINDIR "lib/kestro-tv/plugins")
set(KESTRO_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/kestro-tv")
foreach(_dir BINDIR DATADIR HELPERDIR PLUGINDIR DOCDIR)
  if(IS_ABSOLUTE "${KESTRO_INSTALL_${_dir}}")
    message(FATAL_ERROR "KESTRO_INSTALL_${_dir} is \"${KESTRO_INSTALL_${_dir}}\": the install "
                        "folders must be relative to the prefix (CMAKE_INSTALL_BINDIR, "
                        "CMAKE_INSTALL_DATADIR, CMAKE_INSTALL_LIBEXECDIR)")
  endif()
endforeach()

# The same folders as the programs see them from KESTRO_INSTALL_BINDIR.
foreach(_dir DATADIR HELPERDIR PLUGINDIR)
  file(RELATIVE_PATH KESTRO_${_dir}_FROM_BIN "/prefix/${KESTRO_INSTALL_BINDIR}"
       "/prefix/${KESTRO_INSTALL_${_dir}}")
endforeach()

# The portable archive: the window program at the top, kestro-playlist in bin/, helpers in
# libexec/ (so that kestro-playlist finds them as ../libexec/, as from an installation).
set(KESTRO_PORTABLE_HELPERDIR "libexec")

# The relative folders for the code that looks for them (resource_dir.cpp, kestro-playlist).
add_library(kestro_install_dirs INTERFACE)
target_compile_definitions(kestro_install_dirs INTERFACE
  KESTRO_DATADIR_FROM_BIN="${KESTRO_DATADIR_FROM_BIN}"
  KESTRO_HELPERDIR_FROM_BIN="${KESTRO_HELPERDIR_FROM_BIN}"
  KESTRO_PLUGINDIR_FROM_BIN="${KESTRO_PLUGINDIR_FROM_BIN}")
