#pragma once
// The volume slider. A press of the first button in the trough (anywhere but the handle) moves it
// by 1 toward the pointer, again 300 ms later and then every 100 ms until the button is let go,
// as the original toolkit's themed scale does; the handle is dragged and the wheel turns it as a
// QSlider does.

#include <QSlider>

#include "core/scheduler.h"

namespace kestro {

inline constexpr int TROUGH_REPEAT_DELAY = 300;     // ms from the press to the second step
inline constexpr int TROUGH_REPEAT_INTERVAL = 100;  // ms between the later steps

class VolumeSlider final : public QSlider {
 public:
  explicit VolumeSlider(Scheduler& scheduler, QWidget* parent = nullptr);
  ~VolumeSlider() override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void step_and_repeat(int delay);
  void stop_repeating();

  Scheduler& scheduler_;
  int direction_ = 0;  // -1 or 1 while the trough is held
  TimerHandle repeat_;
};

}  // namespace kestro
