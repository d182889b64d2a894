#pragma once
// For the tests only, never installed: what code that a stream ran inside the player would try,
// right after the real sandbox (kestro-tv-player-hostile, built from the player's own main.cpp).
// Asked for a stream, the hostile player does not play it: it tries each way out and reports
// each result to the stream's server over TCP, as GET /report/<attempt>/<result>, where the
// result is "refused-<errno name>" or "done". The location says what to try:
//
//   http://HOST:PORT/hostile/escapes?x11=N&bus=PATH&abstract_bus=NAME&file=PATH&secret=PATH
//   http://HOST:PORT/hostile/memory     allocates and touches 64 MiB at a time, up to 8 GiB
//   http://HOST:PORT/hostile/threads    starts threads that wait, up to 10,000
//   http://HOST:PORT/hostile/flood      prints 10,000 ALSA-like lines a second for 2 s
//
// Each mode reports /report/<mode>/finished when it gets to its end.

#include <string>

namespace kestro::hostile {

void run(const std::string& location);

}  // namespace kestro::hostile
