#pragma once
// The volume slider, drawn and driven as the original toolkit's themed scale in its default theme:
// a sunken grey trough the size of the control with a raised slider in it and no filled part. A
// press of the first button in the trough (anywhere but the slider) moves it by 1 toward the
// pointer, again 300 ms later and then every 100 ms until the button is let go; a press on the
// slider drags it, its middle following the pointer; the second and third buttons put it under the
// pointer and drag it from there. The wheel does nothing, as the toolkit binds none.

#include <QSlider>

#include "core/scheduler.h"

namespace kestro {

inline constexpr int TROUGH_REPEAT_DELAY = 300;     // ms from the press to the second step
inline constexpr int TROUGH_REPEAT_INTERVAL = 100;  // ms between the later steps

class VolumeSlider final : public QSlider {
 public:
  explicit VolumeSlider(Scheduler& scheduler, QWidget* parent = nullptr);
  ~VolumeSlider() override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Where the slider stands for the present value.
  QRect slider_box() const;
  // The value under the pointer at `x`, as the toolkit counts it: the slider's middle at `x`.
  double value_at(int x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QRect trough_inside() const;
  void step_and_repeat(int delay);
  void stop_repeating();
  void set_hovered(bool hovered);

  Scheduler& scheduler_;
  int direction_ = 0;  // -1 or 1 while the trough is held
  bool dragging_ = false;
  bool hovered_ = false;  // the pointer is over the slider
  TimerHandle repeat_;
};

}  // namespace kestro
