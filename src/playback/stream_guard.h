#pragma once
// Where the engine finds the stream guard plug-in (playback/stream_guard/), and whether an engine
// instance has it.

struct libvlc_instance_t;

namespace kestro {

// Makes sure the engine's plug-in search covers the guard before the first instance is made: when
// no folder of VLC_PLUGIN_PATH holds it (the package's plugins folder does), the build tree's
// guard folder is appended.
void add_stream_guard_to_plugin_path();

// True when the instance loaded the guard. An engine without it must not play anything.
bool has_stream_guard(libvlc_instance_t* instance);

}  // namespace kestro
