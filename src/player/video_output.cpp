#include "player/video_output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "playback/handover/descriptors.h"

namespace kestro::player {

namespace {

using handover::FRAME_MAX_HEIGHT;
using handover::FRAME_MAX_WIDTH;
using handover::FRAME_SLOTS;

// The decoder's buffer is padded (1280x738 for 720 lines of H.264, 1920x1090 for 1080), and the
// visible size is not known yet when libVLC asks for the picture size: a common size a little
// under the buffer's is taken for the visible one, so that libVLC copies rather than scales. A
// guess that is wrong costs a scaling in libVLC; the shape shown comes from the visible size
// read later (VideoOutput::watch_size).
constexpr unsigned COMMON_HEIGHTS[] = {2160, 1440, 1080, 720, 576, 540, 480, 360, 288, 240};
constexpr unsigned COMMON_WIDTHS[] = {3840, 2560, 1920, 1440, 1280, 1024, 960,
                                      720,  704,  640,  480,  352,  320};
// How far under the buffer's size the visible one can lie: two rows of 16-line blocks and the
// decoder's own edge lines.
constexpr unsigned MAX_PADDING = 40;
// How often the visible size is read while a picture format is set.
constexpr auto SIZE_POLL = std::chrono::milliseconds(200);

// The sample aspect ratio of the stream's video track in 1/SAR_ONE, SAR_ONE when square or not
// known: the callbacks carry none, the track does once the decoder has told.
constexpr std::uint64_t SAR_ONE = 1 << 16;

std::uint64_t sample_aspect(libvlc_media_player_t* player) {
  std::uint64_t sar = SAR_ONE;
  libvlc_media_t* media = libvlc_media_player_get_media(player);
  if (media == nullptr) return sar;
  libvlc_media_track_t** tracks = nullptr;
  const unsigned count = libvlc_media_tracks_get(media, &tracks);
  for (unsigned i = 0; i < count; ++i) {
    const libvlc_media_track_t* track = tracks[i];
    if (track->i_type != libvlc_track_video || track->video == nullptr) continue;
    const unsigned num = track->video->i_sar_num;
    const unsigned den = track->video->i_sar_den;
    if (num > 0 && den > 0) sar = std::uint64_t{num} * SAR_ONE / den;
    break;
  }
  if (count > 0) libvlc_media_tracks_release(tracks, count);
  libvlc_media_release(media);
  return sar;
}

template <std::size_t N>
unsigned visible_guess(unsigned buffer, const unsigned (&common)[N]) {
  for (const unsigned size : common) {
    if (size <= buffer && buffer - size <= MAX_PADDING) return size;
  }
  return buffer;
}

// A picture's id for libVLC: its slot (from 1) in the low bits, above them which lock of the slot
// it is, so that a late display of a picture whose slot was taken again is told apart.
constexpr std::uintptr_t SLOT_BITS = 4;
constexpr std::uintptr_t SPARE_PICTURE = (std::uintptr_t{1} << SLOT_BITS) - 1;

void* picture_id(int slot, std::uint32_t lock) {
  return reinterpret_cast<void*>(std::uintptr_t{lock} << SLOT_BITS |
                                 static_cast<std::uintptr_t>(slot + 1));
}

// The slot of a picture id, -1 for the spare picture or anything else.
int slot_of(void* picture) {
  const auto id = reinterpret_cast<std::uintptr_t>(picture) & SPARE_PICTURE;
  return id >= 1 && id <= FRAME_SLOTS ? static_cast<int>(id - 1) : -1;
}

std::uint32_t lock_of(void* picture) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(picture) >> SLOT_BITS);
}

}  // namespace

PictureSize picture_size(unsigned buffer_width, unsigned buffer_height) {
  unsigned width = std::max(2U, visible_guess(buffer_width, COMMON_WIDTHS));
  unsigned height = std::max(2U, visible_guess(buffer_height, COMMON_HEIGHTS));
  if (width > FRAME_MAX_WIDTH || height > FRAME_MAX_HEIGHT) {
    // The larger of the two ratios decides; 64-bit products keep the aspect exact.
    if (std::uint64_t{width} * FRAME_MAX_HEIGHT >= std::uint64_t{height} * FRAME_MAX_WIDTH) {
      height = static_cast<unsigned>(std::uint64_t{height} * FRAME_MAX_WIDTH / width);
      width = FRAME_MAX_WIDTH;
    } else {
      width = static_cast<unsigned>(std::uint64_t{width} * FRAME_MAX_HEIGHT / height);
      height = FRAME_MAX_HEIGHT;
    }
  }
  return {std::max(2U, width & ~1U), std::max(2U, height & ~1U)};
}

VideoOutput::VideoOutput(int ring_fd, int event_fd) : event_fd_(event_fd) {
  if (!handover::is_sealed_of_size(ring_fd, handover::FRAME_RING_BYTES)) {
    throw std::runtime_error("the picture memory is not a sealed memfd of the ring's size");
  }
  mapping_ = handover::Mapping(ring_fd, handover::FRAME_RING_BYTES, /*writable=*/true);
  writer_ = std::make_unique<handover::FrameWriter>(mapping_.data());
  spare_.resize(handover::FRAME_SLOT_BYTES);
}

VideoOutput::~VideoOutput() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (size_thread_.joinable()) size_thread_.join();
}

void VideoOutput::attach(libvlc_media_player_t* player) {
  player_ = player;
  libvlc_video_set_callbacks(player, on_lock, on_unlock, on_display, this);
  libvlc_video_set_format_callbacks(player, on_format, on_cleanup);
  libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
  libvlc_event_attach(events, libvlc_MediaPlayerPaused, on_event, this);
  libvlc_event_attach(events, libvlc_MediaPlayerPlaying, on_event, this);
  // Started here, after the sandbox: a thread started before it would not be confined.
  size_thread_ = std::thread([this] { watch_size(); });
}

unsigned VideoOutput::on_format(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                unsigned* pitches, unsigned* lines) {
  auto* self = static_cast<VideoOutput*>(*opaque);
  // Called several times at each start (hardware chromas first): the last call counts.
  const PictureSize buffer{*width, *height};
  const PictureSize size = picture_size(buffer.width, buffer.height);
  std::memcpy(chroma, "I420", 4);
  *width = size.width;
  *height = size.height;
  self->layout_ = handover::i420_layout(size.width, size.height);
  for (std::size_t p = 0; p < 3; ++p) {
    pitches[p] = self->layout_.pitch[p];
    lines[p] = self->layout_.lines[p];
  }
  {
    std::lock_guard lock(self->mutex_);
    self->buffer_ = buffer;
    self->format_set_ = true;
    self->visible_width_ = 0;
    self->visible_height_ = 0;
  }
  self->wake_.notify_all();
  // One slot always stays the newest frame, which the window may be copying.
  return static_cast<unsigned>(FRAME_SLOTS - 1);
}

void VideoOutput::on_cleanup(void* opaque) {
  auto* self = static_cast<VideoOutput*>(opaque);
  std::lock_guard lock(self->mutex_);
  self->format_set_ = false;
}

void* VideoOutput::on_lock(void* opaque, void** planes) {
  auto* self = static_cast<VideoOutput*>(opaque);
  const int slot = self->writer_->acquire();
  // libVLC needs a buffer every time: when every slot is taken, memory of our own, never shown.
  std::uint8_t* base = slot >= 0 ? self->writer_->pixels(slot) : self->spare_.data();
  for (std::size_t p = 0; p < 3; ++p) planes[p] = base + self->layout_.offset[p];
  if (slot < 0) return reinterpret_cast<void*>(SPARE_PICTURE);
  return picture_id(slot, ++self->locks_[static_cast<std::size_t>(slot)]);
}

void VideoOutput::on_unlock(void* opaque, void* picture, void* const* /*planes*/) {
  auto* self = static_cast<VideoOutput*>(opaque);
  // Decoded; libVLC shows it later, or drops it (then the slot is taken again when needed).
  const int slot = slot_of(picture);
  if (slot >= 0 && self->locks_[static_cast<std::size_t>(slot)] == lock_of(picture)) {
    self->writer_->finish(slot);
  }
}

void VideoOutput::on_display(void* opaque, void* picture) {
  auto* self = static_cast<VideoOutput*>(opaque);
  const int slot = slot_of(picture);
  // The spare picture, or one whose slot has been taken for a newer picture since.
  if (slot < 0 || self->locks_[static_cast<std::size_t>(slot)] != lock_of(picture)) return;
  // While paused libVLC shows the same picture again every ~80 ms: the window has it already.
  if (self->writer_->is_latest(slot)) return;
  if (self->paused_ && self->shown_while_paused_.exchange(true)) {
    self->writer_->abandon(slot);
    return;
  }
  self->writer_->publish(slot, self->layout_, self->visible_width_, self->visible_height_);
  const std::uint64_t one = 1;
  static_cast<void>(::write(self->event_fd_, &one, sizeof one));
}

void VideoOutput::on_event(const libvlc_event_t* event, void* opaque) {
  auto* self = static_cast<VideoOutput*>(opaque);
  if (event->type == libvlc_MediaPlayerPaused) {
    self->shown_while_paused_ = false;
    self->paused_ = true;
  } else {
    self->paused_ = false;
  }
}

void VideoOutput::watch_size() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    if (!format_set_) {
      wake_.wait(lock);
      continue;
    }
    const PictureSize buffer = buffer_;
    lock.unlock();
    unsigned width = 0;
    unsigned height = 0;
    const bool known = libvlc_video_get_size(player_, 0, &width, &height) == 0;
    const std::uint64_t shown_width = known ? width * sample_aspect(player_) / SAR_ONE : 0;
    lock.lock();
    // For a while after a new format libVLC still reports the previous one: a size that does not
    // fit the new buffer is not this picture's.
    if (known && format_set_ && width > 0 && height > 0 && width <= buffer.width &&
        height <= buffer.height && buffer.width - width <= MAX_PADDING &&
        buffer.height - height <= MAX_PADDING) {
      // Wider than its pixels when they are not square (anamorphic SD); capped so the shape stays
      // one the window takes.
      visible_width_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
          shown_width, std::max(1U, width / 4), std::uint64_t{width} * 4));
      visible_height_ = height;
    }
    wake_.wait_for(lock, SIZE_POLL);
  }
}

}  // namespace kestro::player
