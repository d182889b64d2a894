#include "player/sound_output.h"

#include <vlc/vlc.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <utility>

#include "playback/handover/shared_memory.h"

namespace kestro::player {

namespace {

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
}

void SoundOutput::pause() { writer_.pause(); }
void SoundOutput::resume() { writer_.resume(); }
void SoundOutput::flush() { writer_.flush(); }

}  // namespace kestro::player
