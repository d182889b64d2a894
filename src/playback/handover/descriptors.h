#pragma once
// The descriptors a player process (src/player/) is started with, the same numbers on both sides.
// Each is handed over before the player's sandbox applies; the player closes every other one.

namespace kestro::handover {

// The control socket: a SOCK_SEQPACKET pair (playback/player_protocol.h).
inline constexpr int CONTROL_FD = 3;
// The pictures: a sealed memfd holding the frame ring, and an eventfd the player signals a new
// frame on.
inline constexpr int VIDEO_RING_FD = 4;
inline constexpr int VIDEO_EVENT_FD = 5;
// The sound: a sealed memfd holding the PCM ring, and an eventfd the player signals new sound on.
inline constexpr int SOUND_RING_FD = 6;
inline constexpr int SOUND_EVENT_FD = 7;

// The highest descriptor a player keeps: everything above it is closed before the sandbox.
inline constexpr int LAST_HANDED_FD = SOUND_EVENT_FD;

}  // namespace kestro::handover
