// A libVLC 3 plug-in of the program's own. libVLC's http access hands a redirect to whichever
// access module the new URL names, and HLS/DASH manifests, keys and segments may name any scheme
// too, so a stream server could make the engine open a local file, bind a UDP port, open a device
// or connect with another protocol. This module registers as an access and as an access_demux for
// every scheme but http(s), with a score above every real module, and refuses with VLC_ETIMEOUT:
// libVLC ends its search for a module at that answer (the same one its own http access uses for a
// redirect), so the real module for that scheme is never tried. It links nothing of libVLC's.

#define MODULE_STRING "kestro_stream_guard"

#include <vlc_common.h>
#include <vlc_demux.h>
#include <vlc_plugin.h>
#include <vlc_stream.h>

#include <cstddef>
#include <iterator>

#include "playback/stream_guard/blocked_schemes.h"

namespace {

using kestro::stream_guard::allowed_scheme;
using kestro::stream_guard::BLOCKED_SCHEMES;

// Above every real access and access_demux module (the highest in libVLC 3 scores a few hundred).
constexpr int GUARD_SCORE = 1000000;

int refuse_unless_allowed(const char* scheme) {
  // Reached through the guard's own shortcuts or through a search for "any" module: only http(s)
  // goes on to the real modules.
  return scheme != nullptr && allowed_scheme(scheme) ? VLC_EGENERIC : VLC_ETIMEOUT;
}

int open_access(vlc_object_t* object) {
  return refuse_unless_allowed(reinterpret_cast<stream_t*>(object)->psz_name);
}

int open_access_demux(vlc_object_t* object) {
  return refuse_unless_allowed(reinterpret_cast<demux_t*>(object)->psz_access);
}

// Never chosen (score 0, and no one names it): it only makes the guard visible in the engine's
// list of audio filters.
int open_marker(vlc_object_t* /*object*/) { return VLC_EGENERIC; }

}  // namespace

// The shortcut list is passed as the array it is, which add_shortcut() cannot take.
#define add_blocked_schemes() \
  if (vlc_module_set(VLC_MODULE_SHORTCUT, std::size(BLOCKED_SCHEMES), BLOCKED_SCHEMES)) goto error;

// clang-format off
vlc_module_begin()
  set_shortname("Stream guard")
  set_description("Refuses every input scheme but http and https")
  set_capability("access", GUARD_SCORE)
  add_blocked_schemes()
  set_callbacks(open_access, nullptr)
add_submodule()
  set_capability("access_demux", GUARD_SCORE)
  add_blocked_schemes()
  set_callbacks(open_access_demux, nullptr)
add_submodule()
  set_capability("audio filter", 0)
  set_callbacks(open_marker, nullptr)
vlc_module_end()
    // clang-format on
