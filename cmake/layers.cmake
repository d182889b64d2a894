# The folders of src/, one library each, and the folders each may include: the one table of the
# layering. cmake/check_layering.cmake holds every source and header of src/ to it at every build;
# docs/architecture.md draws it. A folder not listed here fails the check, so a new folder comes
# with its row. Lower layers first: a row names only folders above it, so no include runs upward
# (the check fails on a row that breaks this). The table is equal to the includes: each edge is
# used by some include, so an edge whose last include goes leaves its row (tests/layering).
set(KESTRO_LAYERS
  "core:"
  "catalogue/m3u:         core"
  "catalogue:             core catalogue/m3u"
  "catalogue/download:    core catalogue catalogue/m3u"
  "favorites:"
  "playback/stream_guard:"
  "playback/handover:     core"
  "playback:              core catalogue/m3u playback/stream_guard playback/handover"
  "player:                playback playback/handover"
  "rules:                 core"
  "image:                 core"
  "shell:                 core"
  "widgets:               core catalogue playback rules image shell"
  "app:                   core catalogue catalogue/download favorites playback rules shell widgets"
  "cli:                   core catalogue catalogue/m3u catalogue/download")
