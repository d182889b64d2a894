# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE in packaging.cmake).
if(CPACK_GENERATOR STREQUAL "DEB")
  # Installed into the staging folder with DESTDIR and the prefix /usr, so that what the install
  # steps write (the desktop entry's Exec=) names the installed place, not the staging folder.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX "/usr")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()
