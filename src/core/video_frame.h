#pragma once
// A decoded picture handed from an engine to the window, and the window's side that takes it. An
// engine that draws into the bound native window itself (the in-process one) never calls a sink.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestro {

// I420: a full-size luma plane, then two chroma planes of half the width and height (rounded up).
struct VideoFrame {
  std::uint32_t width = 0;  // the picture held in `pixels`
  std::uint32_t height = 0;
  // The shape to show it at: the source's visible size, which may differ a little from the
  // picture's when the player could not know it before it chose its picture size.
  std::uint32_t display_width = 0;
  std::uint32_t display_height = 0;
  std::array<std::uint32_t, 3> pitch{};
  std::array<std::size_t, 3> offset{};  // where each plane starts in `pixels`
  std::vector<std::uint8_t> pixels;
  std::uint64_t channel = 0;  // the channel start (FrameSink::new_channel) it belongs to

  const std::uint8_t* plane(std::size_t p) const { return pixels.data() + offset[p]; }
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // A channel starts: nothing of an earlier one is shown any more (black until its first frame).
  // Called on the engine's calling thread.
  virtual void new_channel(std::uint64_t channel) = 0;
  // The newest picture of a channel; called from a thread of the engine, never the ui thread.
  virtual void show_frame(std::shared_ptr<const VideoFrame> frame) = 0;
};

}  // namespace kestro
