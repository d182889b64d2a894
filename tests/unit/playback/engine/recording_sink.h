#pragma once
// The window's side of the pictures as the engine tests see it: a sink that records every call in
// order, and waits (bounded) for the pictures of the newest channel.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/video_frame.h"

namespace kestro::testing {

// What the engine hands the window, in order.
class RecordingSink final : public FrameSink {
 public:
  static constexpr std::size_t KEPT = 50;  // pictures of the newest channel kept

  struct Call {
    std::uint64_t new_channel = 0;  // non-zero: a channel start
    std::shared_ptr<const VideoFrame> frame;
  };

  void new_channel(std::uint64_t channel) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({channel, nullptr});
    changed_.notify_all();
  }
  void show_frame(std::shared_ptr<const VideoFrame> frame) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({0, std::move(frame)});
    // Only the newest pictures of a channel are kept: a long run would hold gigabytes.
    if (calls_.size() > KEPT && calls_[calls_.size() - KEPT - 1].new_channel == 0) {
      calls_.erase(calls_.end() - static_cast<std::ptrdiff_t>(KEPT) - 1);
    }
    changed_.notify_all();
  }

  // Waits (at most 20 s) until `count` frames have come after the last channel start; returns
  // them.
  std::vector<std::shared_ptr<const VideoFrame>> frames_of_last_channel(std::size_t count) {
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<const VideoFrame>> frames;
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      frames.clear();
      for (auto it = calls_.rbegin(); it != calls_.rend() && it->new_channel == 0; ++it) {
        frames.insert(frames.begin(), it->frame);
      }
      return frames.size() >= count;
    });
    return frames;
  }
  // Waits (at most 20 s) for a frame after the last channel start that `wanted` takes.
  std::shared_ptr<const VideoFrame> wait_for_frame(
      const std::function<bool(const VideoFrame&)>& wanted) {
    std::unique_lock lock(mutex_);
    std::shared_ptr<const VideoFrame> found;
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (auto it = calls_.rbegin(); it != calls_.rend() && it->new_channel == 0; ++it) {
        if (wanted(*it->frame)) found = it->frame;
      }
      return found != nullptr;
    });
    return found;
  }
  // The pictures after the last channel start so far (at most KEPT), without waiting.
  std::size_t frame_count_of_last_channel() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto it = calls_.rbegin(); it != calls_.rend() && it->new_channel == 0; ++it) ++count;
    return count;
  }
  std::uint64_t last_channel() {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
      if (it->new_channel != 0) return it->new_channel;
    }
    return 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Not one flat colour: the luma plane of a test picture has detail.
inline bool has_detail(const VideoFrame& frame) {
  const std::uint8_t* y = frame.plane(0);
  std::uint8_t low = 255;
  std::uint8_t high = 0;
  for (std::uint32_t row = 0; row < frame.height; row += 7) {
    for (std::uint32_t x = 0; x < frame.width; x += 5) {
      low = std::min(low, y[row * frame.pitch[0] + x]);
      high = std::max(high, y[row * frame.pitch[0] + x]);
    }
  }
  return high - low > 64;
}

}  // namespace kestro::testing
