# Fails when a file of the core (catalogue, favorites, playback, rules, core) includes the app:
# the core must build and be tested without it. Run at every build by the kestro_layering target.
#   cmake -DSOURCE_DIR=<src> -P check_layering.cmake
set(core_folders catalogue favorites playback rules core)
set(offenders "")
foreach(folder IN LISTS core_folders)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp"
       "${SOURCE_DIR}/${folder}/*.in")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]app/")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
      string(APPEND offenders "\n  src/${relative}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "The core includes the app:${offenders}")
endif()
