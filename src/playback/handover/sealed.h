#pragma once
// Whether the player process is sealed: its pictures and sound leave it only through the
// hand-over (descriptors.h), so it needs no X server, no sound server and no unix socket at all.
// Sealed, the window's process gives it no DISPLAY, X cookie, runtime folder, home or sound
// server variables, and its sandbox refuses every unix socket (seccomp), abstract unix sockets
// and connecting to socket files (Landlock), and System V shared memory. Unsealed, those stay
// open for the player's own X11 drawing and sound client. One CMake option, KESTRO_SEALED_PLAYER.

namespace kestro::handover {

inline constexpr bool SEALED = KESTRO_SEALED_PLAYER != 0;

}  // namespace kestro::handover
