#pragma once
// The window's process plays the sound of the player processes (Linux): one libVLC media player
// of its own, made from the program's options, with libVLC's own audio output, devices, volume
// and mute (so the engine's answers about sound keep their meaning: -1 without an audio output,
// the device list, a volume set before anything plays). For each channel it is fed the PCM of the
// current player's ring (playback/handover/sound_ring.h) as a raw audio stream, each frame at its
// pts minus this player's own delay, so that the sound is heard with its picture.
//
// Changing what it plays runs on a worker of its own: libVLC's set_media joins the previous
// input on the calling thread. The other calls come from one thread (the engine's) and never
// wait for that worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/engine.h"
#include "playback/handover/shared_memory.h"
#include "playback/handover/unique_fd.h"
#include "playback/vlc_player.h"

namespace kestro {

// The window player's delay from the moment a frame is fed to it to the moment it is heard: its
// input's buffering of a fed stream (libVLC's 300 ms for memory input) and its output's start.
// Measured by bench/lip_sync.py.
inline constexpr std::int64_t SOUND_OUTPUT_DELAY_US = 340'000;

// One player process's sound as the window holds it: the ring's read-only mapping and the
// eventfd the player signals.
struct SoundSource {
  handover::Mapping ring;
  handover::UniqueFd event;
};

// Makes the ring and eventfd for a new player: `ring_fd` and `event_fd` are handed to it, the
// source stays with the window. Throws std::system_error when the kernel refuses.
struct SoundHandOver {
  handover::UniqueFd ring_fd;
  handover::UniqueFd event_fd;
  std::shared_ptr<const SoundSource> source;
};
SoundHandOver make_sound_hand_over();

class SoundPlayer {
 public:
  // Throws std::runtime_error when libVLC cannot make the instance or its player.
  static std::unique_ptr<SoundPlayer> create(const std::vector<std::string>& args);
  // Stops what plays (on the worker) and waits for it.
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Plays `source` from now on, instead of whatever played; nullptr plays silence. Returns at
  // once: the sound that played stops being fed at once, the change itself runs on the worker.
  void play_from(std::shared_ptr<const SoundSource> source);

  int volume();
  void set_volume(int percent);
  int mute();
  void set_mute(bool muted);
  std::optional<std::vector<AudioDevice>> audio_devices();

  // For measurements (bench/lip_sync.cpp): the player's output becomes `tap`, called with what
  // would be heard and the moment (µs, CLOCK_MONOTONIC) libVLC means it to be heard. Before the
  // first play_from.
  using Tap = std::function<void(const std::int16_t* samples, unsigned frames, std::int64_t pts)>;
  void tap_output(Tap tap);

  // Frames of sound (not silence) fed to the player so far, for tests and diagnostics.
  std::uint64_t sound_frames() const { return sound_frames_.load(); }

  class Feed;
  class Worker;

 private:
  SoundPlayer() = default;

  // Declared in this order so that the worker ends before the player.
  VlcPlayer vlc_;
  std::atomic<std::uint64_t> sound_frames_{0};
  std::shared_ptr<Feed> requested_;  // the feed last asked for
  Tap tap_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace kestro
