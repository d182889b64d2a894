#pragma once
// The seam between the playback rules and the window: what the rules show and ask, without the
// rules knowing the widgets.

#include <string>

namespace kestro {

// What the rules need from the widgets.
class PlaybackView {
 public:
  virtual ~PlaybackView() = default;
  virtual double slider_value() const = 0;
  // Moves the slider without running its change handler (the rules run it themselves).
  virtual void show_slider(int value) = 0;
  virtual void show_volume_label(const std::string& text) = 0;
  virtual void show_mute_button(const std::string& text) = 0;
  virtual void attach_video() = 0;  // attach_vlc_safe
  // Told after a channel start and after the pause rule, for the desktop's player controls.
  virtual void channel_started() {}
  virtual void pause_toggled() {}
};

}  // namespace kestro
