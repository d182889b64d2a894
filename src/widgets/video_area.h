#pragma once
// The video area: a native child window (the in-process engine draws into it) that paints the
// pictures a player process hands over (the engine on Linux): the newest one scaled to fit, its
// shape kept, black bars around it, black before a channel's first picture. It keeps the pointer
// motion and double-clicks, since nothing else draws over it.

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/lifetime.h"
#include "core/scheduler.h"
#include "core/video_frame.h"
#include "image/picture_fit.h"

namespace kestro {

class VideoArea final : public QWidget {
 public:
  VideoArea(QWidget* parent, std::function<void()> on_double_click);

  // The picture to show from now on; nullptr shows black.
  void show_frame(std::shared_ptr<const VideoFrame> frame);
  bool has_frame() const { return frame_ != nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // Scales the frame straight into the window's own picture when the painter's device is one
  // the scaler can write (the usual backing store): a copy of every picture less. False when it
  // is not, and nothing is drawn.
  bool draw_into_device(QPainter& painter, const PictureRect& fit);

  std::function<void()> on_double_click_;
  std::shared_ptr<const VideoFrame> frame_;
  // The frame as last drawn at the area's size: repainting without a new frame or a new size
  // (an exposure, the paused picture) does not scale again.
  QImage image_;
  const VideoFrame* image_frame_ = nullptr;
  PictureScaler scaler_;
};

// The engine's pictures to a video area: called from the engine's threads, it hands over to the
// ui thread, where only the newest picture waits (a slow ui thread skips pictures, never queues
// them), and a new channel's black drops what an older channel still had on the way.
class VideoAreaSink final : public FrameSink {
 public:
  VideoAreaSink(VideoArea& area, Scheduler& scheduler);

  void new_channel(std::uint64_t channel) override;
  void show_frame(std::shared_ptr<const VideoFrame> frame) override;

 private:
  void post_locked();
  void deliver();  // on the ui thread

  VideoArea& area_;
  Scheduler& scheduler_;
  std::mutex mutex_;
  std::uint64_t channel_ = 0;
  bool black_ = false;
  std::shared_ptr<const VideoFrame> pending_;
  bool posted_ = false;
  Lifetime lifetime_;
};

}  // namespace kestro
