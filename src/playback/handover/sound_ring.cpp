#include "playback/handover/sound_ring.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kestro::handover {

namespace {

constexpr std::uint32_t lap_sequence(std::uint64_t slot) {
  return static_cast<std::uint32_t>(2 * (slot / SOUND_SLOTS + 1));
}

// How many pause counters back a chunk may still be moved by: more pauses than this while one
// chunk waits are not worth remembering.
constexpr std::size_t PAUSES_KEPT = 16;

}  // namespace

// ---- the writer ----

SoundRingWriter::SoundRingWriter(Mapping mapping, int event_fd)
    : mapping_(std::move(mapping)), event_fd_(event_fd) {
  if (!mapping_ || mapping_.size() != SOUND_RING_BYTES) {
    throw std::invalid_argument("the sound ring's mapping has the wrong size");
  }
  header_ = static_cast<SoundRingHeader*>(mapping_.data());
  slots_ =
      reinterpret_cast<SoundSlot*>(static_cast<char*>(mapping_.data()) + sizeof(SoundRingHeader));
  written_ = header_->written.load(std::memory_order_relaxed);
}

void SoundRingWriter::write(const std::int16_t* samples, std::uint32_t frames, std::int64_t pts) {
  const std::uint32_t pauses = header_->pauses.load(std::memory_order_relaxed);
  const std::uint32_t flushes = header_->flushes.load(std::memory_order_relaxed);
  while (frames > 0) {
    const std::uint32_t n = std::min(frames, SOUND_SLOT_FRAMES);
    SoundSlot& slot = slots_[written_ % SOUND_SLOTS];
    const std::uint32_t done = lap_sequence(written_);
    slot.sequence.store(done - 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.frames.store(n, std::memory_order_relaxed);
    slot.pts.store(pts, std::memory_order_relaxed);
    slot.pauses.store(pauses, std::memory_order_relaxed);
    slot.flushes.store(flushes, std::memory_order_relaxed);
    std::memcpy(slot.samples, samples, std::size_t{n} * SOUND_FRAME_BYTES);
    slot.sequence.store(done, std::memory_order_release);
    header_->written.store(++written_, std::memory_order_release);
    samples += std::size_t{n} * SOUND_CHANNELS;
    frames -= n;
    // libVLC's pts never come near the end of the range; should one, it stays put there.
    if (__builtin_add_overflow(pts, sound_duration(n), &pts)) pts = INT64_MAX;
  }
  signal();
}

void SoundRingWriter::pause() {
  const std::uint32_t pauses = header_->pauses.load(std::memory_order_relaxed);
  if ((pauses & 1U) == 0) header_->pauses.store(pauses + 1, std::memory_order_release);
  signal();
}

void SoundRingWriter::resume() {
  const std::uint32_t pauses = header_->pauses.load(std::memory_order_relaxed);
  if ((pauses & 1U) != 0) header_->pauses.store(pauses + 1, std::memory_order_release);
  signal();
}

void SoundRingWriter::flush() {
  header_->flushes.fetch_add(1, std::memory_order_release);
  signal();
}

void SoundRingWriter::signal() const {
  if (event_fd_ < 0) return;
  const std::uint64_t one = 1;
  // Non-blocking: a full counter means the window has plenty to wake for already.
  [[maybe_unused]] const ssize_t n = ::write(event_fd_, &one, sizeof one);
}

// ---- the reader ----

SoundRingReader::SoundRingReader(const void* data)
    : header_(static_cast<const SoundRingHeader*>(data)),
      slots_(reinterpret_cast<const SoundSlot*>(static_cast<const char*>(data) +
                                                sizeof(SoundRingHeader))) {}

std::uint32_t SoundRingReader::pauses() const {
  return header_->pauses.load(std::memory_order_acquire);
}

std::optional<SoundChunk> SoundRingReader::next() {
  for (;;) {
    const std::uint64_t written = header_->written.load(std::memory_order_acquire);
    if (written < next_) {
      next_ = written;  // the writer's count went back: read on from where it says it is
      return std::nullopt;
    }
    if (written == next_) return std::nullopt;
    if (written - next_ > SOUND_SLOTS) {
      dropped_ += written - next_ - SOUND_SLOTS;
      next_ = written - SOUND_SLOTS;  // overrun: those slots hold newer sound now
    }
    const std::uint64_t number = next_++;
    const SoundSlot& slot = slots_[number % SOUND_SLOTS];
    const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
    // Each field once, into our own memory; nothing below reads the mapping's fields again.
    const std::uint32_t frames = slot.frames.load(std::memory_order_relaxed);
    SoundChunk chunk;
    chunk.pts = slot.pts.load(std::memory_order_relaxed);
    chunk.pauses = slot.pauses.load(std::memory_order_relaxed);
    const std::uint32_t flushes = slot.flushes.load(std::memory_order_relaxed);
    if (before != lap_sequence(number) || frames == 0 || frames > SOUND_SLOT_FRAMES) {
      ++dropped_;
      continue;
    }
    chunk.samples.resize(std::size_t{frames} * SOUND_CHANNELS);
    std::memcpy(chunk.samples.data(), slot.samples, std::size_t{frames} * SOUND_FRAME_BYTES);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) != before) {
      ++dropped_;  // the writer came round and wrote it while we copied
      continue;
    }
    // Sound from before the latest flush is not to be heard.
    if (flushes != header_->flushes.load(std::memory_order_acquire)) continue;
    return chunk;
  }
}

// ---- the pacer ----

SoundPacer::SoundPacer(SoundRingReader reader, std::int64_t delay)
    : reader_(std::move(reader)), delay_(delay), seen_pauses_(reader_.pauses()) {}

void SoundPacer::take_pauses(std::int64_t now) {
  const std::uint32_t pauses = reader_.pauses();
  if (pauses == seen_pauses_) return;
  const bool was_paused = (seen_pauses_ & 1U) != 0;
  const bool is_paused = (pauses & 1U) != 0;
  if (!was_paused && is_paused) paused_since_ = now;
  if (was_paused && !is_paused) {
    pauses_.emplace_back(pauses, std::max<std::int64_t>(now - paused_since_, 0));
    if (pauses_.size() > PAUSES_KEPT) pauses_.pop_front();
  }
  seen_pauses_ = pauses;
}

std::int64_t SoundPacer::due_of_pending() const {
  std::int64_t shift = 0;
  for (const auto& [resumed_at, length] : pauses_) {
    // Counters are compared by their distance, so that a wrap does not move every chunk.
    if (static_cast<std::int32_t>(resumed_at - pending_->pauses) > 0) shift += length;
  }
  return pending_->pts + shift - delay_ + sound_duration(pending_used_);
}

std::uint32_t SoundPacer::fill(std::int16_t* out, std::uint32_t frames, std::int64_t now) {
  take_pauses(now);
  std::uint32_t done = 0;
  std::uint32_t sound = 0;
  while (done < frames) {
    const std::int64_t at = now + sound_duration(done);
    if (!pending_ && !reader_.paused()) {
      pending_ = reader_.next();
      pending_used_ = 0;
      // Whatever the player wrote, a pts that far from now is not sound to wait for.
      if (pending_ && (pending_->pts > at + delay_ + MOST_AHEAD || pending_->pts < at - MOST_AHEAD))
        pending_.reset();
    }
    std::uint32_t silence = frames - done;
    if (pending_ && !reader_.paused()) {
      const std::int64_t due = due_of_pending();
      const std::uint32_t left = pending_->frames() - pending_used_;
      if (due < at - (catching_up_ ? 0 : LATE)) {
        // Late: skip what is past, all of it, so that what follows is heard with its picture.
        catching_up_ = true;
        const auto behind = static_cast<std::uint64_t>(at - due) * SOUND_RATE / 1'000'000;
        pending_used_ += static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(behind, 1), left));
        if (pending_used_ >= pending_->frames()) pending_.reset();
        continue;
      }
      if (due <= at + EARLY) {
        const std::uint32_t n = std::min(left, frames - done);
        std::memcpy(out + std::size_t{done} * SOUND_CHANNELS,
                    pending_->samples.data() + std::size_t{pending_used_} * SOUND_CHANNELS,
                    std::size_t{n} * SOUND_FRAME_BYTES);
        done += n;
        sound += n;
        catching_up_ = false;
        pending_used_ += n;
        if (pending_used_ >= pending_->frames()) pending_.reset();
        continue;
      }
      // Early: silence until it is due.
      const auto until = static_cast<std::uint64_t>(due - at) * SOUND_RATE / 1'000'000;
      silence = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(until, 1), silence));
    }
    std::memset(out + std::size_t{done} * SOUND_CHANNELS, 0,
                std::size_t{silence} * SOUND_FRAME_BYTES);
    done += silence;
  }
  return sound;
}

}  // namespace kestro::handover
