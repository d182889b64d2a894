#include "widgets/volume_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace kestro {

VolumeSlider::VolumeSlider(Scheduler& scheduler, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), scheduler_(scheduler) {}

VolumeSlider::~VolumeSlider() { stop_repeating(); }

void VolumeSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton) {
    QSlider::mousePressEvent(event);
    return;
  }
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle =
      style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const QPoint at = event->position().toPoint();
  if (handle.contains(at)) {
    QSlider::mousePressEvent(event);  // a drag
    return;
  }
  // The trough fills the widget (a horizontal one here). The pointer at the handle's value or
  // before it steps down.
  event->accept();
  direction_ = at.x() <= handle.center().x() ? -1 : 1;
  stop_repeating();
  step_and_repeat(TROUGH_REPEAT_DELAY);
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
  if (event->button() == Qt::LeftButton && direction_ != 0) {
    stop_repeating();
    direction_ = 0;
    event->accept();
    return;
  }
  QSlider::mouseReleaseEvent(event);
}

// A hidden slider hears no release (the panel hides in fullscreen): it stops there.
void VolumeSlider::hideEvent(QHideEvent* event) {
  stop_repeating();
  direction_ = 0;
  QSlider::hideEvent(event);
}

}  // namespace kestro
