#pragma once
// The player's pictures: libVLC's video callbacks decode into the frame ring that the window's
// process handed over as VIDEO_RING_FD, and each new picture is signalled on VIDEO_EVENT_FD. No
// window, no X connection: libVLC's own video outputs are never opened.

#include <vlc/vlc.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/handover/frame_ring.h"
#include "playback/handover/shared_memory.h"

namespace kestro::player {

// The picture size asked of libVLC for a decoder buffer of `width` x `height`: the source's visible
// size as far as it can be told here, fitted within FRAME_MAX_WIDTH x FRAME_MAX_HEIGHT keeping the
// aspect, even in both directions.
struct PictureSize {
  unsigned width;
  unsigned height;
};
PictureSize picture_size(unsigned buffer_width, unsigned buffer_height);

class VideoOutput {
 public:
  // Maps the ring; throws std::runtime_error when `ring_fd` is not a sealed memfd of the ring's
  // size (the window's process makes it so).
  VideoOutput(int ring_fd, int event_fd);
  ~VideoOutput();
  VideoOutput(const VideoOutput&) = delete;
  VideoOutput& operator=(const VideoOutput&) = delete;

  // Sets the callbacks on the player: before its first media, so that no other output opens.
  void attach(libvlc_media_player_t* player);

 private:
  static unsigned on_format(void** opaque, char* chroma, unsigned* width, unsigned* height,
                            unsigned* pitches, unsigned* lines);
  static void on_cleanup(void* opaque);
  static void* on_lock(void* opaque, void** planes);
  static void on_unlock(void* opaque, void* picture, void* const* planes);
  static void on_display(void* opaque, void* picture);
  static void on_event(const libvlc_event_t* event, void* opaque);
  void watch_size();

  handover::Mapping mapping_;
  int event_fd_;
  std::unique_ptr<handover::FrameWriter> writer_;
  libvlc_media_player_t* player_ = nullptr;
  // Set by the format callback, read by the others (all on libVLC's vout thread).
  handover::FrameLayout layout_;
  PictureSize buffer_{0, 0};
  // A picture libVLC decodes while every slot is taken goes here and is never shown.
  std::vector<std::uint8_t> spare_;
  std::array<std::uint32_t, handover::FRAME_SLOTS> locks_{};  // locks of each slot so far
  // The source's visible size, read by a thread of our own (libVLC knows it only once pictures
  // are shown, and asking from its own output thread could wait on the thread that ends it).
  std::atomic<std::uint32_t> visible_width_{0};
  std::atomic<std::uint32_t> visible_height_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> shown_while_paused_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool format_set_ = false;
  std::thread size_thread_;
  bool ending_ = false;
};

}  // namespace kestro::player
