#include "player/sound_output.h"

#include <vlc/vlc.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

#include "playback/handover/shared_memory.h"

namespace kestro::player {

namespace {

// With pictures, their output paces libVLC's input and the sound's pts lie at most 1.7 s ahead.
// A stream of sound alone has nothing else to pace it: libVLC hands it over as fast as it
// decodes, so the callback holds it back to this far ahead (the ring keeps 5.5 s at least).
constexpr std::int64_t MOST_AHEAD_US = 2'000'000;
constexpr std::int64_t LONGEST_HOLD_US = 200'000;

std::int64_t monotonic_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

SoundOutput* output_of(void* data) { return static_cast<SoundOutput*>(data); }

void play_cb(void* data, const void* samples, unsigned count, int64_t pts) {
  output_of(data)->play(samples, count, pts);
}
void pause_cb(void* data, int64_t) { output_of(data)->pause(); }
void resume_cb(void* data, int64_t) { output_of(data)->resume(); }
void flush_cb(void* data, int64_t) { output_of(data)->flush(); }
// libVLC waits in drain for what it handed over to be heard; the window plays it at its pts
// whatever happens here, so there is nothing to wait for.
void drain_cb(void*) {}

}  // namespace

std::unique_ptr<SoundOutput> SoundOutput::from_descriptors(int ring_fd, int event_fd) {
  if (!handover::is_sealed_of_size(ring_fd, handover::SOUND_RING_BYTES)) return nullptr;
  try {
    handover::Mapping mapping(ring_fd, handover::SOUND_RING_BYTES, true);
    return std::unique_ptr<SoundOutput>(
        new SoundOutput(handover::SoundRingWriter(std::move(mapping), event_fd)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

void SoundOutput::attach(libvlc_media_player_t* player) {
  libvlc_audio_set_callbacks(player, play_cb, pause_cb, resume_cb, flush_cb, drain_cb, this);
  libvlc_audio_set_format(player, "S16N", handover::SOUND_RATE, handover::SOUND_CHANNELS);
}

void SoundOutput::play(const void* samples, unsigned frames, long long pts) {
  if (samples == nullptr || frames == 0) return;
  writer_.write(static_cast<const std::int16_t*>(samples), frames, static_cast<std::int64_t>(pts));
  const std::int64_t ahead = static_cast<std::int64_t>(pts) - monotonic_us();
  if (ahead > MOST_AHEAD_US) {
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min(ahead - MOST_AHEAD_US, LONGEST_HOLD_US)));
  }
}

void SoundOutput::pause() { writer_.pause(); }
void SoundOutput::resume() { writer_.resume(); }
void SoundOutput::flush() { writer_.flush(); }

}  // namespace kestro::player
