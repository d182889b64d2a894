#pragma once
// The engine's libVLC plug-ins: the search path that finds the stream guard plug-in
// (playback/stream_guard/), and the check that an engine instance loaded what it needs.

struct libvlc_instance_t;

namespace kestro {

// Makes sure the engine's plug-in search covers the guard before the first instance is made: when
// no folder of VLC_PLUGIN_PATH holds it (the package's plugins folder does), the build tree's
// guard folder is appended.
void add_stream_guard_to_plugin_path();

// What the instance lacks to be a safe, working engine: "stream guard" when it did not load the
// guard (it must then play nothing), "engine" when it found no audio output, which every engine
// has unless libVLC found none of its own plug-ins (only the guard), else nullptr.
const char* missing_plugins(libvlc_instance_t* instance);

}  // namespace kestro
