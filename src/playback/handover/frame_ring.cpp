/*
 * Hands I420 pictures from one process to another through slots in shared memory, with no lock
 * between the two. The writer takes a slot through acquire and finish to publish or abandon, and a
 * mutex guards its own bookkeeping, which lies outside the ring. The reader loads the newest
 * frame's number and slot, checks the layout, copies the pixels out, then confirms that neither
 * the slot's sequence nor the newest frame changed meanwhile. Release and acquire ordering on both
 * sides ties the sequence to the pixels.
 */
#include "playback/handover/frame_ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kestro::handover {

namespace {

template <class T>
T load(const T& field, std::memory_order order = std::memory_order_relaxed) {
  // atomic_ref wants a non-const object; the reader never stores through it.
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <class T>
void store(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
  std::atomic_ref<T>(field).store(value, order);
}

constexpr std::uint32_t round_up(std::uint32_t value, std::uint32_t to) {
  // Division rounds down, so adding to - 1 first reaches the next multiple: 1080 with 32 gives
  // 1111 / 32 * 32 = 1088, while 1920 stays 1920.
  return (value + to - 1) / to * to;
}

constexpr std::uint64_t SLOT_MASK = 0xff;
// A shape further from square than this is not a picture's (a hostile player's numbers).
constexpr std::uint64_t MAX_ASPECT = 16;
constexpr std::uint32_t MAX_DISPLAY_SIDE = 16384;

}  // namespace

FrameLayout i420_layout(std::uint32_t width, std::uint32_t height) {
  FrameLayout layout;
  layout.width = width;
  layout.height = height;
  const std::uint32_t chroma_width = (width + 1) / 2;
  const std::uint32_t chroma_height = (height + 1) / 2;
  layout.pitch = {round_up(width, 32), round_up(chroma_width, 32), round_up(chroma_width, 32)};
  layout.lines = {round_up(height, 32), round_up(chroma_height, 32), round_up(chroma_height, 32)};
  layout.offset[0] = 0;
  layout.offset[1] = layout.pitch[0] * layout.lines[0];
  layout.offset[2] = layout.offset[1] + layout.pitch[1] * layout.lines[1];
  return layout;
}

// ---- the player's side ----

FrameWriter::FrameWriter(void* ring)
    : ring_(static_cast<std::uint8_t*>(ring)), header_(static_cast<FrameRingHeader*>(ring)) {}

int FrameWriter::acquire() {
  std::lock_guard lock(mutex_);
  int chosen = -1;
  for (int slot = 0; slot < static_cast<int>(FRAME_SLOTS); ++slot) {
    if (slot == latest_slot_ || state_[slot] == State::writing) continue;
    if (state_[slot] == State::free) {
      chosen = slot;
      break;
    }
    // The lowest acquire count is the oldest: of written slots acquired 5th and 3rd, the 3rd is
    // reused. A free slot found later in the scan still replaces it.
    if (chosen < 0 || acquired_at_[slot] < acquired_at_[chosen]) chosen = slot;
  }
  if (chosen >= 0) {
    const int slot = chosen;
    state_[slot] = State::writing;
    acquired_at_[slot] = ++acquires_;
    // A reused written slot is odd already, and the | 1 keeps it odd; an increment would make it
    // look complete.
    FrameSlotHeader& s = header_->slots[slot];
    // Odd before a byte of it changes: a reader still copying its last picture drops the copy.
    store(s.sequence, load(s.sequence) | 1U);
    // Keeps the odd sequence ahead of the pixel writes that follow, so a reader that copied a new
    // byte finds the sequence changed.
    std::atomic_thread_fence(std::memory_order_release);
  }
  return chosen;
}

void FrameWriter::finish(int slot) {
  std::lock_guard lock(mutex_);
  if (slot < 0 || slot >= static_cast<int>(FRAME_SLOTS)) return;
  // A slot published or abandoned before this call stays free instead of turning back to written.
  if (state_[slot] == State::writing) state_[slot] = State::written;
}

std::uint8_t* FrameWriter::pixels(int slot) const {
  return ring_ + FRAME_DATA_OFFSET + static_cast<std::size_t>(slot) * FRAME_SLOT_BYTES;
}

void FrameWriter::end_writing(FrameSlotHeader& slot) {
  // Lands on a new even value from either parity: 7 becomes 8, and 8 would become 10. The release
  // makes the slot's contents visible to a reader that loads it.
  store(slot.sequence, (load(slot.sequence) | 1U) + 1U, std::memory_order_release);
}

void FrameWriter::publish(int slot, const FrameLayout& layout, std::uint32_t display_width,
                          std::uint32_t display_height) {
  std::lock_guard lock(mutex_);
  // A slot still being written is accepted too, so finish need not come first.
  if (slot < 0 || slot >= static_cast<int>(FRAME_SLOTS) || state_[slot] == State::free) return;
  FrameSlotHeader& s = header_->slots[slot];
  store(s.width, layout.width);
  store(s.height, layout.height);
  store(s.display_width, display_width);
  store(s.display_height, display_height);
  for (std::size_t p = 0; p < 3; ++p) {
    store(s.pitch[p], layout.pitch[p]);
    store(s.offset[p], layout.offset[p]);
  }
  end_writing(s);
  // Free, yet acquire passes over it as latest_slot_ until another slot is published.
  state_[slot] = State::free;
  latest_slot_ = slot;
  ++frames_;
  // Number and slot travel in one value, so they cannot be mismatched: frame 5 in slot 2 is 5 *
  // 256 + 2 = 1282. It comes last, when the slot is complete.
  store(header_->latest, frames_ << 8 | static_cast<std::uint64_t>(slot),
        std::memory_order_release);
}

void FrameWriter::abandon(int slot) {
  std::lock_guard lock(mutex_);
  if (slot < 0 || slot >= static_cast<int>(FRAME_SLOTS) || state_[slot] == State::free) return;
  // The header's latest frame stays as it was, while the sequence moves on, so a copy begun before
  // the slot was acquired still fails its check.
  end_writing(header_->slots[slot]);
  state_[slot] = State::free;
}

bool FrameWriter::is_latest(int slot) const {
  std::lock_guard lock(mutex_);
  return slot == latest_slot_ && state_[slot] == State::free;
}

// ---- the window's side ----

FrameReader::FrameReader(const void* ring, std::size_t size)
    : ring_(static_cast<const std::uint8_t*>(ring)), size_(size) {}

FrameReader::Result FrameReader::read(VideoFrame& out, const std::function<void()>& during_copy) {
  if (ring_ == nullptr || size_ != FRAME_RING_BYTES) return Result::invalid;
  const auto* header = reinterpret_cast<const FrameRingHeader*>(ring_);
  const std::uint64_t latest = load(header->latest, std::memory_order_acquire);
  const std::uint64_t number = latest >> 8;
  // Only forward: a frame number that stands still or goes back is nothing new.
  if (number <= last_frame_) return Result::nothing_new;
  const std::uint64_t slot = latest & SLOT_MASK;
  if (slot >= FRAME_SLOTS) return Result::invalid;
  const FrameSlotHeader& s = header->slots[slot];

  const std::uint32_t before = load(s.sequence, std::memory_order_acquire);
  if ((before & 1U) != 0) return Result::busy;
  // Each field once, into our own memory; only these copies are checked and used.
  const std::uint32_t width = load(s.width);
  const std::uint32_t height = load(s.height);
  std::uint32_t display_width = load(s.display_width);
  std::uint32_t display_height = load(s.display_height);
  std::array<std::uint32_t, 3> pitch{};
  std::array<std::uint32_t, 3> offset{};
  for (std::size_t p = 0; p < 3; ++p) {
    pitch[p] = load(s.pitch[p]);
    offset[p] = load(s.offset[p]);
  }

  if (width < 2 || height < 2 || width > FRAME_MAX_WIDTH || height > FRAME_MAX_HEIGHT) {
    return Result::invalid;
  }
  const std::array<std::uint64_t, 3> columns = {width, (width + 1U) / 2U, (width + 1U) / 2U};
  // Counts real rows, without the padding lines of i420_layout, because no more than these are
  // copied.
  const std::array<std::uint64_t, 3> rows = {height, (height + 1U) / 2U, (height + 1U) / 2U};
  for (std::size_t p = 0; p < 3; ++p) {
    // 64-bit sums of 32-bit fields cannot wrap.
    if (pitch[p] < columns[p] ||
        std::uint64_t{offset[p]} + std::uint64_t{pitch[p]} * rows[p] > FRAME_SLOT_BYTES) {
      return Result::invalid;
    }
  }
  // The shape to show: the player's word when it is a sane one, else the picture's own.
  const bool display_sane = display_width > 0 && display_height > 0 &&
                            display_width <= MAX_DISPLAY_SIDE &&
                            display_height <= MAX_DISPLAY_SIDE &&
                            std::uint64_t{display_width} <= MAX_ASPECT * display_height &&
                            std::uint64_t{display_height} <= MAX_ASPECT * display_width;
  // Zero sizes end up here too. 1600x100 is exactly 16 to 1 and passes; 1700x100 is replaced by
  // the picture's size.
  if (!display_sane) {
    display_width = width;
    display_height = height;
  }

  std::size_t total = 0;
  std::array<std::size_t, 3> out_offset{};
  for (std::size_t p = 0; p < 3; ++p) {
    // Planes are packed anew without padding lines: 1920x1080 at pitches 1920, 960, 960 gives
    // offsets 0, 2073600, 2592000.
    out_offset[p] = total;
    total += static_cast<std::size_t>(pitch[p] * rows[p]);
  }
  out.pixels.resize(total);
  const std::uint8_t* base = ring_ + FRAME_DATA_OFFSET + slot * FRAME_SLOT_BYTES;
  for (std::size_t p = 0; p < 3; ++p) {
    std::memcpy(out.pixels.data() + out_offset[p], base + offset[p],
                static_cast<std::size_t>(pitch[p] * rows[p]));
  }
  if (during_copy) during_copy();
  // Keeps the pixel reads before the second load of the sequence.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (load(s.sequence) != before) return Result::busy;
  // The slot must still be the newest frame's: a player that moved `latest` back to it while it
  // rewrote the slot would otherwise hand over a picture under an old number.
  if (load(header->latest) != latest) return Result::busy;

  out.width = width;
  out.height = height;
  out.display_width = display_width;
  out.display_height = display_height;
  out.pitch = pitch;
  out.offset = out_offset;
  // Moves on after a complete copy alone, so a frame that came back busy can be tried again.
  last_frame_ = number;
  return Result::frame;
}

}  // namespace kestro::handover
