#include "playback/frame_watcher.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include "playback/handover/frame_ring.h"

namespace kestro {

namespace {

// A player signalling faster than any stream's picture rate (a hostile one) makes the window copy
// and paint at most one picture per gap; a later picture waits for the gap's end, never dropped.
constexpr auto MIN_FRAME_GAP = std::chrono::milliseconds(8);

void drain(int fd) {
  std::uint64_t count = 0;
  static_cast<void>(::read(fd, &count, sizeof count));
}

}  // namespace

std::shared_ptr<PlayerPictures> PlayerPictures::make() {
  auto pictures = std::make_shared<PlayerPictures>();
  pictures->ring = handover::make_sealed_memfd("kestro-frames", handover::FRAME_RING_BYTES);
  pictures->event = handover::make_eventfd();
  pictures->mapping =
      handover::Mapping(pictures->ring.get(), handover::FRAME_RING_BYTES, /*writable=*/false);
  return pictures;
}

FrameWatcher::FrameWatcher() : wake_(handover::make_eventfd()) {
  thread_ = std::thread([this] { run(); });
}

FrameWatcher::~FrameWatcher() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake();
  thread_.join();
}

void FrameWatcher::wake() const {
  const std::uint64_t one = 1;
  static_cast<void>(::write(wake_.get(), &one, sizeof one));
}

void FrameWatcher::set_sink(FrameSink* sink) {
  // The thread calls the sink with the mutex held: taking it waits out a call in progress.
  std::lock_guard lock(mutex_);
  sink_ = sink;
}

void FrameWatcher::watch(std::shared_ptr<PlayerPictures> pictures, std::uint64_t channel) {
  {
    std::lock_guard lock(mutex_);
    pictures_ = std::move(pictures);
    channel_ = channel;
    ++changes_;
    if (sink_ != nullptr) sink_->new_channel(channel);
  }
  wake();
}

void FrameWatcher::run() {
  using Clock = std::chrono::steady_clock;
  std::shared_ptr<PlayerPictures> pictures;
  std::optional<handover::FrameReader> reader;
  std::uint64_t channel = 0;
  std::uint64_t seen = 0;
  // Frames the sink may still hold are not reused: one of these is free again by the next frame.
  std::array<std::shared_ptr<VideoFrame>, 3> frames;
  Clock::time_point next_copy = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      if (changes_ != seen) {
        seen = changes_;
        pictures = pictures_;
        channel = channel_;
        reader.reset();
        if (pictures) reader.emplace(pictures->mapping.data(), pictures->mapping.size());
      }
    }
    const auto gap = std::chrono::ceil<std::chrono::milliseconds>(next_copy - Clock::now());
    const bool rest = gap.count() > 0;
    std::array<pollfd, 2> fds = {pollfd{wake_.get(), POLLIN, 0},
                                 pollfd{pictures && !rest ? pictures->event.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), rest ? static_cast<int>(gap.count()) : -1);
    if (ready < 0 && errno != EINTR) return;
    if ((fds[0].revents & POLLIN) != 0) drain(wake_.get());
    if ((fds[1].revents & POLLIN) == 0 || !reader) continue;
    drain(pictures->event.get());

    std::shared_ptr<VideoFrame> frame;
    for (auto& candidate : frames) {
      if (!candidate || candidate.use_count() == 1) {
        // The sink's last reader let go (an acquire-release count): its reads came before ours.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!candidate) candidate = std::make_shared<VideoFrame>();
        frame = candidate;
        break;
      }
    }
    if (!frame) frame = std::make_shared<VideoFrame>();
    if (reader->read(*frame) != handover::FrameReader::Result::frame) continue;
    frame->channel = channel;
    next_copy = Clock::now() + MIN_FRAME_GAP;
    std::lock_guard lock(mutex_);
    if (sink_ != nullptr && changes_ == seen) sink_->show_frame(frame);
  }
}

}  // namespace kestro
