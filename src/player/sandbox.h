#pragma once
// The player process's sandbox, applied before libVLC is made and before any byte comes from the
// network. Linux only.
//
// - Every inherited descriptor but 0-2 and those handed over (playback/handover/descriptors.h)
//   is closed: an open descriptor
//   would pass every rule below.
// - PR_SET_NO_NEW_PRIVS: nothing it could still start gains rights.
// - Landlock (where the kernel has it; the ABI is read at run time): no file is written, made,
//   removed or renamed anywhere, /dev/null excepted (ALSA's null output writes to it); files are
//   read only in the folders that libVLC, its plug-ins, TLS, DNS, fonts and the X11 and sound
//   clients need (read_paths()), of /proc/self only maps and status; from ABI 4 no TCP port is
//   bound; from ABI 6 no signal reaches a process outside the sandbox. Sealed
//   (playback/handover/sealed.h): abstract unix sockets are scoped too (ABI 6) and no socket
//   file is connected to (ABI 9). Unsealed, libxcb reaches the X server at its abstract name
//   first and would not fall back from a refusal.
// - seccomp (libseccomp), default deny: the calls that playing a stream needs are allowed, every
//   other one fails with EPERM (seccomp() in sandbox.cpp says why not a kill). clone only with
//   CLONE_THREAD, socket only for IPv4 and IPv6 (and unix sockets while unsealed), signals only
//   to itself, ioctl only for a few descriptor requests (no TIOCSTI). TCP connections to any
//   host and port and DNS are what a stream needs.

#include <filesystem>
#include <string>
#include <vector>

namespace kestro::sandbox {

struct Report {
  int landlock_abi = 0;               // 0: the kernel has no Landlock, only seccomp holds
  std::vector<std::string> problems;  // what could not be applied (empty: everything)
};

// Closes every descriptor from 3 up but those in `keep`.
void close_inherited_descriptors(std::vector<int> keep);

// The folders and files the player may read, from the environment (the X cookie, the sound
// configuration, the plug-in folders) and the libVLC options (a TLS trust folder).
std::vector<std::filesystem::path> read_paths(const std::vector<std::string>& vlc_args);

// No new privileges, Landlock, seccomp, in that order. Throws std::runtime_error when no new
// privileges or seccomp cannot be set (a player never runs without them); a kernel without
// Landlock is reported, not refused.
Report apply(const std::vector<std::filesystem::path>& readable);

// No new privileges and Landlock, without seccomp: for tests that show the second layer holding
// where seccomp refuses the same call first.
Report apply_landlock_only(const std::vector<std::filesystem::path>& readable);

}  // namespace kestro::sandbox
