#pragma once
// The sound of a player process, handed to the window's process in a sealed memfd: a ring of
// SOUND_SLOTS slots, each holding up to SOUND_SLOT_FRAMES frames of S16N stereo at 48 kHz with
// the pts of its first frame (libVLC's clock, CLOCK_MONOTONIC in microseconds, the same in both
// processes). The player writes (SoundRingWriter, never waiting for the window); the window
// reads (SoundRingReader) and trusts nothing it reads: every count and position is copied once
// and checked before use, and a slot changed while it was copied is dropped. Pause, resume and
// flush are counters in the header.
//
// The window turns the chunks into a steady stream for its own libVLC player (SoundPacer): each
// frame is handed over at its pts minus that player's own delay, silence fills the gaps, and late
// sound is skipped, so that the sound stays with the pictures.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "playback/handover/shared_memory.h"

namespace kestro::handover {

inline constexpr std::uint32_t SOUND_RATE = 48000;
inline constexpr std::uint32_t SOUND_CHANNELS = 2;
inline constexpr std::size_t SOUND_FRAME_BYTES = SOUND_CHANNELS * sizeof(std::int16_t);
// About 43 ms a slot; libVLC hands over 1024-1536 frames at a time for the usual codecs.
inline constexpr std::uint32_t SOUND_SLOT_FRAMES = 2048;
// 5.5-11 s of sound: the pts lie up to 1.7 s ahead with 1000 ms of network caching, and the
// window may take a while to start its output.
inline constexpr std::uint32_t SOUND_SLOTS = 256;

struct SoundRingHeader {
  std::atomic<std::uint64_t> written;  // slots finished so far; slot n lies at n % SOUND_SLOTS
  std::atomic<std::uint32_t> pauses;   // pauses and resumes so far: odd while paused
  std::atomic<std::uint32_t> flushes;  // flushes so far
  std::uint8_t reserved[48];
};

struct SoundSlot {
  // 2 * (lap + 1) once slot n = lap * SOUND_SLOTS + index is written; odd while it is written.
  std::atomic<std::uint32_t> sequence;
  std::atomic<std::uint32_t> frames;
  std::atomic<std::int64_t> pts;       // microseconds, CLOCK_MONOTONIC
  std::atomic<std::uint32_t> pauses;   // the header's pauses when it was written
  std::atomic<std::uint32_t> flushes;  // the header's flushes when it was written
  std::int16_t samples[SOUND_SLOT_FRAMES * SOUND_CHANNELS];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(sizeof(SoundRingHeader) == 64);

inline constexpr std::size_t SOUND_RING_BYTES =
    sizeof(SoundRingHeader) + std::size_t{SOUND_SLOTS} * sizeof(SoundSlot);

// Microseconds of `frames` frames at SOUND_RATE.
inline constexpr std::int64_t sound_duration(std::uint64_t frames) {
  return static_cast<std::int64_t>(frames * 1'000'000 / SOUND_RATE);
}

// The player's side. Not thread-safe: libVLC calls the audio callbacks from one thread.
class SoundRingWriter {
 public:
  // `mapping` is the ring's writable mapping of SOUND_RING_BYTES; `event_fd` (or -1) is signalled
  // after every write.
  SoundRingWriter(Mapping mapping, int event_fd);

  // Appends `frames` frames (split over as many slots as they need), never waiting: a window that
  // does not read loses the oldest sound.
  void write(const std::int16_t* samples, std::uint32_t frames, std::int64_t pts);
  void pause();
  void resume();
  void flush();

 private:
  void signal() const;

  Mapping mapping_;
  SoundRingHeader* header_;
  SoundSlot* slots_;
  int event_fd_;
  std::uint64_t written_ = 0;
};

// One chunk as the window copied it: its frames lie in the reader's own memory.
struct SoundChunk {
  std::int64_t pts = 0;
  std::uint32_t pauses = 0;
  std::vector<std::int16_t> samples;  // frames() * SOUND_CHANNELS
  std::uint32_t frames() const {
    return static_cast<std::uint32_t>(samples.size() / SOUND_CHANNELS);
  }
};

// The window's side: reads a mapping it must not trust.
class SoundRingReader {
 public:
  // `data` is the ring's mapping of SOUND_RING_BYTES (read-only is enough); it must outlive the
  // reader.
  explicit SoundRingReader(const void* data);

  // The next chunk that is whole and not flushed, or nullopt when none has come. Slots the writer
  // overran are skipped; a position that runs backwards starts the reading again there.
  std::optional<SoundChunk> next();
  // The header's pause counter now.
  std::uint32_t pauses() const;
  bool paused() const { return (pauses() & 1U) != 0; }
  // Slots dropped because they were torn, invalid or overrun (for tests and diagnostics).
  std::uint64_t dropped() const { return dropped_; }

 private:
  const SoundRingHeader* header_;
  const SoundSlot* slots_;
  std::uint64_t next_ = 0;
  std::uint64_t dropped_ = 0;
};

// Turns a reader's chunks into the steady stream that the window's libVLC player plays: the
// frames handed over at a moment `now` are those whose pts minus `delay` (that player's own delay
// to the loudspeaker) is now; silence fills what has no sound; sound more than LATE behind is
// skipped. While the player is paused, silence; its sound queued before the pause is moved on by
// the pause's length.
class SoundPacer {
 public:
  static constexpr std::int64_t LATE = 40'000;  // µs of lateness that are played as is
  static constexpr std::int64_t EARLY = 5'000;  // µs of earliness that are played at once
  static constexpr std::int64_t MOST_AHEAD = 10'000'000;  // µs: pts further ahead are nonsense

  SoundPacer(SoundRingReader reader, std::int64_t delay);

  // Fills `frames` frames at `out` for the moment `now` (µs, CLOCK_MONOTONIC) and the stretch
  // after it; returns how many of them are sound (the rest is silence).
  std::uint32_t fill(std::int16_t* out, std::uint32_t frames, std::int64_t now);

  const SoundRingReader& reader() const { return reader_; }

 private:
  // The moment the pending chunk's next frame is due, pauses taken into account.
  std::int64_t due_of_pending() const;
  void take_pauses(std::int64_t now);

  SoundRingReader reader_;
  std::int64_t delay_;
  std::optional<SoundChunk> pending_;
  std::uint32_t pending_used_ = 0;  // frames of pending_ already handed over or skipped
  bool catching_up_ = false;        // skipping late sound until it is on time again
  std::uint32_t seen_pauses_ = 0;
  std::int64_t paused_since_ = 0;
  // (pause counter at a resume, the pause's length): chunks written before it are moved on.
  std::deque<std::pair<std::uint32_t, std::int64_t>> pauses_;
};

}  // namespace kestro::handover
