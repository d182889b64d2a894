#include "widgets/volume_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "widgets/tk_look.h"

namespace kestro {

VolumeSlider::VolumeSlider(Scheduler& scheduler, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), scheduler_(scheduler) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

VolumeSlider::~VolumeSlider() { stop_repeating(); }

// The toolkit's natural size: the slider's length and thickness inside the trough's border.
QSize VolumeSlider::sizeHint() const {
  return {SLIDER_LENGTH + 2 * SCALE_BORDER, SLIDER_THICKNESS + 2 * SCALE_BORDER};
}

QSize VolumeSlider::minimumSizeHint() const { return sizeHint(); }

QRect VolumeSlider::trough_inside() const {
  return rect().adjusted(SCALE_BORDER, SCALE_BORDER, -SCALE_BORDER, -SCALE_BORDER);
}

QRect VolumeSlider::slider_box() const {
  const QRect trough = trough_inside();
  const int span = std::max(0, trough.width() - SLIDER_LENGTH);
  const int range = maximum() - minimum();
  const double fraction =
      range > 0 ? std::clamp(static_cast<double>(value() - minimum()) / range, 0.0, 1.0) : 0.0;
  const int thickness = std::min(SLIDER_THICKNESS, trough.height());
  // The toolkit truncates the slider's offset.
  return {trough.x() + static_cast<int>(fraction * span),
          trough.y() + (trough.height() - thickness) / 2, SLIDER_LENGTH, thickness};
}

double VolumeSlider::value_at(int x) const {
  const QRect trough = trough_inside();
  const int span = trough.width() - SLIDER_LENGTH;
  const double fraction =
      span > 0
          ? std::clamp(static_cast<double>(x - trough.x() - SLIDER_LENGTH / 2) / span, 0.0, 1.0)
          : 0.0;
  return minimum() + fraction * (maximum() - minimum());
}

void VolumeSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), TROUGH);
  paint_border(painter, rect(), TROUGH_DARK, TROUGH_LIGHT);
  const QRect slider = slider_box();
  const QColor fill = hovered_ ? ACTIVE_BACKGROUND : SLIDER;
  const QColor light = hovered_ ? ACTIVE_LIGHT : SLIDER_LIGHT;
  const QColor dark = hovered_ ? ACTIVE_DARK : SLIDER_DARK;
  painter.fillRect(slider, fill);
  paint_border(painter, slider, light, dark);
  // The groove across the middle: a dark line inside the border, then a light one its full height.
  const int middle = slider.x() + slider.width() / 2;
  painter.fillRect(QRect(middle - 1, slider.y() + 1, 1, slider.height() - 2), dark);
  painter.fillRect(QRect(middle, slider.y(), 1, slider.height()), light);
}

void VolumeSlider::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->buttons() != event->button()) return;  // a second button while one is held
  const int x = static_cast<int>(event->position().x());
  const bool on_slider = slider_box().contains(event->position().toPoint());
  stop_repeating();
  direction_ = 0;
  dragging_ = false;
  if (event->button() == Qt::LeftButton) {
    if (on_slider) {
      dragging_ = true;
      return;
    }
    // The value under the pointer at the slider's value or below it steps down.
    direction_ = value_at(x) <= value() ? -1 : 1;
    step_and_repeat(TROUGH_REPEAT_DELAY);
  } else if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
    if (!on_slider) setValue(static_cast<int>(value_at(x)));
    dragging_ = true;
  }
}

void VolumeSlider::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  set_hovered(slider_box().contains(event->position().toPoint()));
  if (dragging_) {
    setValue(static_cast<int>(value_at(static_cast<int>(event->position().x()))));
    set_hovered(slider_box().contains(event->position().toPoint()));
  }
}

void VolumeSlider::step_and_repeat(int delay) {
  // Scheduled before the step, as the toolkit does, so that the step's own work does not delay it.
  repeat_ = scheduler_.post(delay, [this] { step_and_repeat(TROUGH_REPEAT_INTERVAL); });
  setValue(value() + direction_);
}

void VolumeSlider::stop_repeating() {
  repeat_.cancel();
  repeat_ = TimerHandle();
}

void VolumeSlider::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->buttons() != Qt::NoButton) return;
  stop_repeating();
  direction_ = 0;
  dragging_ = false;
}

void VolumeSlider::wheelEvent(QWheelEvent* event) { event->accept(); }

void VolumeSlider::leaveEvent(QEvent* event) {
  set_hovered(false);
  QSlider::leaveEvent(event);
}

void VolumeSlider::set_hovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  update();
}

// A hidden slider hears no release (the panel hides in fullscreen): it stops there.
void VolumeSlider::hideEvent(QHideEvent* event) {
  stop_repeating();
  direction_ = 0;
  dragging_ = false;
  set_hovered(false);
  QSlider::hideEvent(event);
}

}  // namespace kestro
