#pragma once
// The frame ring: the pictures a player hands to the window's process, in a sealed memfd the window
// made (VIDEO_RING_FD), of a size both sides know. A header names the newest frame; each of
// FRAME_SLOTS slots holds one I420 picture with its layout and a sequence number that is odd while
// the player writes the slot (a seqlock), so the window copies a slot and drops the copy if the
// player touched it meanwhile.
//
// The player may be taken over by the stream it plays: the window's reader trusts no byte of the
// ring. It copies each field once, checks every size, pitch and offset against the slot before it
// copies a pixel, and hands over only a frame newer than the last one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/video_frame.h"

namespace kestro::handover {

// The largest picture a slot holds; a player fits larger sources within it, keeping the aspect.
inline constexpr std::uint32_t FRAME_MAX_WIDTH = 1920;
inline constexpr std::uint32_t FRAME_MAX_HEIGHT = 1080;
inline constexpr std::size_t FRAME_SLOTS = 4;
// Room for the largest picture with its rows padded to 32 bytes and its lines to 32.
inline constexpr std::size_t FRAME_SLOT_BYTES = std::size_t{3} << 20;
inline constexpr std::size_t FRAME_DATA_OFFSET = 4096;
inline constexpr std::size_t FRAME_RING_BYTES = FRAME_DATA_OFFSET + FRAME_SLOTS * FRAME_SLOT_BYTES;

// The ring's header as laid out in the shared memory; every field is read and written through
// std::atomic_ref.
struct FrameSlotHeader {
  std::uint32_t sequence;  // odd while the player writes the slot
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t display_width;  // 0: the picture's own size
  std::uint32_t display_height;
  std::uint32_t pitch[3];
  std::uint32_t offset[3];  // from the slot's first byte
};

struct FrameRingHeader {
  // The newest frame: its number (from 1) times 256 plus its slot; 0 before the first.
  std::uint64_t latest;
  FrameSlotHeader slots[FRAME_SLOTS];
};
static_assert(sizeof(FrameRingHeader) <= FRAME_DATA_OFFSET);

// Where each plane of a picture lies in a slot.
struct FrameLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::uint32_t, 3> pitch{};
  std::array<std::uint32_t, 3> lines{};
  std::array<std::uint32_t, 3> offset{};
};

// The layout a player uses for a picture of that size (the size must fit FRAME_MAX_*): rows padded
// to 32 bytes, lines to 32 (what libVLC advises), the planes one after the other.
FrameLayout i420_layout(std::uint32_t width, std::uint32_t height);

// The player's side. Slots it is writing are its own bookkeeping, not the ring's: the window
// cannot make it write where it should not.
class FrameWriter {
 public:
  // `ring` is the writable mapping of FRAME_RING_BYTES.
  explicit FrameWriter(void* ring);

  // A slot to write a new picture into, its sequence made odd: a free one, else the oldest of the
  // written ones never published (libVLC dropped them); never one being written nor the newest
  // frame. -1 when every slot is taken.
  int acquire();
  std::uint8_t* pixels(int slot) const;
  // The picture in `slot` is written (libVLC's unlock); it waits to be published.
  void finish(int slot);
  // The picture in `slot` is to be shown: it becomes the newest frame.
  void publish(int slot, const FrameLayout& layout, std::uint32_t display_width,
               std::uint32_t display_height);
  // The slot will not be shown (a picture dropped while paused).
  void abandon(int slot);
  // Whether `slot` holds the newest frame already (a repeated display).
  bool is_latest(int slot) const;

 private:
  void end_writing(FrameSlotHeader& slot);

  std::uint8_t* ring_;
  FrameRingHeader* header_;
  mutable std::mutex mutex_;
  enum class State { free, writing, written };
  std::array<State, FRAME_SLOTS> state_{};
  std::array<std::uint64_t, FRAME_SLOTS> acquired_at_{};  // for the oldest written one
  std::uint64_t acquires_ = 0;
  std::uint64_t frames_ = 0;
  int latest_slot_ = -1;
};

// The window's side, over a read-only mapping.
class FrameReader {
 public:
  enum class Result {
    nothing_new,  // no frame newer than the last one handed over
    frame,        // `out` holds the newest frame
    busy,         // the player was writing the slot: this copy is dropped
    invalid,      // the ring's fields make no picture that fits its slot
  };

  // `size` is the mapping's: a ring of any other size is never read.
  FrameReader(const void* ring, std::size_t size);

  // Copies the newest frame into `out` (its pixels, sizes and layout). `during_copy` runs between
  // the copy and the final check of the slot's sequence (for tests: a player writing meanwhile).
  Result read(VideoFrame& out, const std::function<void()>& during_copy = {});

 private:
  const std::uint8_t* ring_;
  std::size_t size_;
  std::uint64_t last_frame_ = 0;
};

}  // namespace kestro::handover
