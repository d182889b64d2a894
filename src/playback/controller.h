#pragma once
// Starting channels and keeping the engine's volume, the slider and the label in step. The engine's
// volume is the truth; the widgets are set from it and the engine from the slider.

#include <functional>
#include <optional>
#include <string>

#include "core/channel_rows.h"
#include "core/playback_view.h"
#include "core/print_line.h"
#include "core/scheduler.h"
#include "playback/engine.h"

namespace kestro {

inline constexpr int ATTACH_DELAY = 50;         // ms after a start: bind the video
inline constexpr int START_VOLUME_DELAY = 100;  // ms after a start: engine volume from the slider
inline constexpr int DISPLAY_DELAY = 200;  // ms after a start: slider and label from the engine
inline constexpr int VOLUME_STEP = 5;

inline const std::string MUTE_TEXT = "🔇 Mute";
inline const std::string UNMUTE_TEXT = "🔈 Unmute";
inline const std::string MUTED_LABEL = "🔇 Muted";

std::string volume_label_text(int percent);  // "🔊 75%"

class PlaybackController {
 public:
  PlaybackController(Engine& engine, Scheduler& scheduler, const ChannelRows& rows,
                     PlaybackView& view, PrintLine print_line);

  int current_index() const { return current_index_; }

  void play_index(int i);
  void previous() { play_index(current_index_ - 1); }  // "⏮": no clamp
  void next() { play_index(current_index_ + 1); }      // "⏭": no clamp
  void pause() {
    engine_.pause();
    view_.pause_toggled();
  }
  // The arrow keys clamp to the ends of the list.
  void key_next();
  void key_previous();
  // "⏭" and "⏮" for a caller that can ask faster than channels start (the desktop bus, where
  // a script sends thousands a second). A start settles when the last of its follow-ups above
  // (the display, DISPLAY_DELAY after it) has run; a call before that is held, and the newest held
  // call starts when it settles. Each call moves one row on from the row asked last, so a burst
  // ends where its calls add up to, with one start per settled start at most, and none when that
  // is the channel that plays. Any other start drops what is held: it is newer.
  void next_when_settled() { step_when_settled(1); }
  void previous_when_settled() { step_when_settled(-1); }

  // The slider's change handler; val is its position.
  void on_volume_change(double val);
  void update_volume_display();
  void volume_step(int delta);
  void toggle_mute();
  // Sets the engine alone; the slider and label keep what they show.
  void set_engine_volume(int percent) { engine_.set_volume(percent); }

  // Moves the slider and runs its change handler, as a program-set slider value does.
  void move_slider(int value);

 private:
  Engine& engine_;
  Scheduler& scheduler_;
  const ChannelRows& rows_;
  PlaybackView& view_;
  void step_when_settled(int delta);
  void settled(unsigned start_number);

  PrintLine print_line_;
  int current_index_ = -1;
  unsigned starts_ = 0;      // numbers the starts, so that only the newest one settles
  bool settling_ = false;    // the newest start's follow-ups have not all run
  std::optional<int> held_;  // the row a call asked for while the start settled
};

}  // namespace kestro
