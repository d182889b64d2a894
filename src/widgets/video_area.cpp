/*
 * Shows video pictures letterboxed in a widget and carries them there from other threads. The sink
 * holds the newest picture and a black request under its mutex, with one posted task at a time to
 * deliver them. Delivery hands them to the area, which stores the frame and asks for a repaint.
 * Painting fits the picture, fills the bars, then scales straight into the backing store, or into
 * a cached image when that is not possible.
 */
#include "widgets/video_area.h"

#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTransform>
#include <utility>

namespace kestro {

VideoArea::VideoArea(QWidget* parent, std::function<void()> on_double_click)
    : QWidget(parent), on_double_click_(std::move(on_double_click)) {
  setObjectName(QStringLiteral("video"));
  setAttribute(Qt::WA_NativeWindow);
  // Without this, Qt would turn the ancestors of a native widget into native windows too.
  setAttribute(Qt::WA_DontCreateNativeAncestors);
  setAutoFillBackground(true);
  // paintEvent paints every pixel (the picture and its bars): Qt need not fill the area first,
  // at every picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette palette;
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void VideoArea::show_frame(std::shared_ptr<const VideoFrame> frame) {
  if (frame == nullptr && frame_ == nullptr) return;
  frame_ = std::move(frame);
  // The cache is keyed by a bare address, and a later frame may be allocated where a freed one
  // was, so the key is dropped with each change.
  image_frame_ = nullptr;
  update();
}

void VideoArea::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  if (!frame_) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // The fit is worked out in device pixels: at a ratio of 1.5, a 200 by 100 widget is 300 by 150.
  // Dividing by the ratio afterwards gives the painter its logical units.
  const int area_width = static_cast<int>(width() * ratio);
  const int area_height = static_cast<int>(height() * ratio);
  const PictureRect fit =
      fit_picture(frame_->display_width, frame_->display_height, area_width, area_height);
  if (fit.width <= 0 || fit.height <= 0) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  // The bars only: the picture covers the rest.
  const QRectF picture(fit.x / ratio, fit.y / ratio, fit.width / ratio, fit.height / ratio);
  painter.fillRect(QRectF(0, 0, width(), picture.top()), Qt::black);
  painter.fillRect(QRectF(0, picture.bottom(), width(), height() - picture.bottom()), Qt::black);
  painter.fillRect(QRectF(0, picture.top(), picture.left(), picture.height()), Qt::black);
  painter.fillRect(
      QRectF(picture.right(), picture.top(), width() - picture.right(), picture.height()),
      Qt::black);
  if (draw_into_device(painter, fit)) return;
  if (image_frame_ != frame_.get() || image_.width() != fit.width ||
      image_.height() != fit.height) {
    // A new frame of the same size reuses the buffer; only a size change allocates.
    if (image_.width() != fit.width || image_.height() != fit.height) {
      image_ = QImage(fit.width, fit.height, QImage::Format_RGB32);
    }
    scaler_.draw(*frame_, fit.width, fit.height, image_.bits(),
                 static_cast<int>(image_.bytesPerLine()));
    // The image holds device pixels; with the ratio set, drawImage lays it out at the logical size
    // of the picture rectangle.
    image_.setDevicePixelRatio(ratio);
    image_frame_ = frame_.get();
  }
  painter.drawImage(picture.topLeft(), image_);
}

bool VideoArea::draw_into_device(QPainter& painter, const PictureRect& fit) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  auto* target = dynamic_cast<QImage*>(engine->paintDevice());
  // 32-bit pixels, blue first, of a window shown opaque (its alpha byte is never composed).
  if (target == nullptr || (target->format() != QImage::Format_RGB32 &&
                            target->format() != QImage::Format_ARGB32_Premultiplied)) {
    return false;
  }
  // Only a plain offset (a device pixel ratio of 1), the whole picture inside the device and
  // inside what this paint may touch (nothing of a widget above it).
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate) return false;
  const QRect picture(qRound(transform.dx()) + fit.x, qRound(transform.dy()) + fit.y, fit.width,
                      fit.height);
  if (!target->rect().contains(picture)) return false;
  // An empty system clip counts as no limit. Otherwise a single picture pixel outside it refuses
  // the direct path.
  const QRegion clip = engine->systemClip();
  if (!clip.isEmpty() && !(QRegion(picture) - clip).isEmpty()) return false;
  const qsizetype stride = target->bytesPerLine();
  // Rows are stride bytes apart and pixels 4 bytes wide: with a stride of 400, x 10 and y 2 start
  // at byte 840.
  std::uint8_t* bits = target->bits() + static_cast<qsizetype>(picture.y()) * stride +
                       static_cast<qsizetype>(picture.x()) * 4;
  scaler_.draw(*frame_, fit.width, fit.height, bits, static_cast<int>(stride));
  return true;
}

void VideoArea::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) on_double_click_();
}

VideoAreaSink::VideoAreaSink(VideoArea& area, Scheduler& scheduler)
    : area_(area), scheduler_(scheduler) {}

void VideoAreaSink::new_channel(std::uint64_t channel) {
  std::lock_guard lock(mutex_);
  channel_ = channel;
  black_ = true;
  pending_.reset();
  post_locked();
}

void VideoAreaSink::show_frame(std::shared_ptr<const VideoFrame> frame) {
  std::lock_guard lock(mutex_);
  if (!frame || frame->channel != channel_) return;  // an earlier channel's, still on its way
  pending_ = std::move(frame);
  post_locked();
}

void VideoAreaSink::post_locked() {
  if (posted_) return;
  // Until the posted task runs, further frames only replace pending_.
  posted_ = true;
  // The token turns the task into a no-op once the sink is gone.
  scheduler_.post(0, [this, alive = lifetime_.token()] {
    if (alive.alive()) deliver();
  });
}

void VideoAreaSink::deliver() {
  std::shared_ptr<const VideoFrame> frame;
  bool black = false;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that takes the frame, so one arriving right after posts a new
    // task.
    posted_ = false;
    frame = std::move(pending_);
    pending_.reset();
    black = std::exchange(black_, false);
  }
  // Black goes first: in the other order it would wipe out the new channel's first picture when
  // both wait.
  if (black) area_.show_frame(nullptr);
  if (frame) area_.show_frame(std::move(frame));
}

}  // namespace kestro
