#pragma once
// The player's sound: libVLC's audio callbacks write the decoded sound, S16N stereo at 48 kHz, into
// the ring the window's process handed over (playback/handover/sound_ring.h) and signal its
// eventfd. The player itself has no audio output: no sound server, no device, nothing to open.

#include <memory>
#include <optional>

#include "playback/handover/sound_ring.h"

struct libvlc_media_player_t;

namespace kestro::player {

class SoundOutput {
 public:
  // The ring on `ring_fd` (checked sealed and of the ring's size) and its eventfd `event_fd`;
  // nullptr when the descriptor is not such a ring (the player then plays without sound).
  static std::unique_ptr<SoundOutput> from_descriptors(int ring_fd, int event_fd);

  // Sets the callbacks and the format on `player`; before its first media.
  void attach(libvlc_media_player_t* player);

  // libVLC's callbacks, all from its audio output thread. None of them waits, but for play on
  // sound far ahead of its time (a stream of sound alone), which it holds back a little.
  void play(const void* samples, unsigned frames, long long pts);
  void pause();
  void resume();
  void flush();

 private:
  explicit SoundOutput(handover::SoundRingWriter writer) : writer_(std::move(writer)) {}

  handover::SoundRingWriter writer_;
};

}  // namespace kestro::player
