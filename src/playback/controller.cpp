#include "playback/controller.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "playback/audio.h"
#include "playback/media_options.h"

namespace kestro {

std::string volume_label_text(int percent) { return "🔊 " + std::to_string(percent) + "%"; }

PlaybackController::PlaybackController(Engine& engine, Scheduler& scheduler,
                                       const ChannelRows& rows, PlaybackView& view,
                                       PrintLine print_line)
    : engine_(engine),
      scheduler_(scheduler),
      rows_(rows),
      view_(view),
      print_line_(std::move(print_line)) {}

void PlaybackController::play_index(int i) {
  if (i < 0 || i >= rows_.row_count()) return;
  held_.reset();
  current_index_ = i;
  const ChannelRef channel = rows_.row(i);
  engine_.set_media(std::string(channel.url), media_options(channel));
  engine_.play();
  // Posted in this order, they run by their delays: attach, volume, display.
  scheduler_.post(START_VOLUME_DELAY, [this] {
    engine_.set_volume(static_cast<int>(std::trunc(view_.slider_value())));
  });
  scheduler_.post(ATTACH_DELAY, [this] { view_.attach_video(); });
  // Settling only once the display is posted: a start that failed before has nothing to wait for.
  settling_ = true;
  scheduler_.post(DISPLAY_DELAY, [this, number = ++starts_] {
    update_volume_display();
    settled(number);
  });
  view_.channel_started();
}

void PlaybackController::step_when_settled(int delta) {
  const int target = held_.value_or(current_index_) + delta;
  if (target < 0 || target >= rows_.row_count()) return;  // no clamp, as next() and previous()
  if (settling_) {
    held_ = target;
  } else {
    play_index(target);
  }
}

void PlaybackController::settled(unsigned start_number) {
  if (start_number != starts_) return;  // a newer start settles later
  settling_ = false;
  if (!held_) return;
  const int target = *held_;
  held_.reset();
  // Calls that add up to nothing (Next, Previous) leave the channel that plays as it is. The rows
  // may have changed meanwhile (a search, a reload): play_index() checks them again.
  if (target != current_index_) play_index(target);
}

void PlaybackController::key_next() {
  play_index(std::min(rows_.row_count() - 1, current_index_ + 1));
}

void PlaybackController::key_previous() { play_index(std::max(0, current_index_ - 1)); }

void PlaybackController::on_volume_change(double val) {
  try {
    const int vol = static_cast<int>(std::trunc(val));
    engine_.set_volume(vol);
    view_.show_volume_label(volume_label_text(vol));
  } catch (const std::exception& e) {
    print_line_(std::string("Volume error: ") + e.what());
  }
}

void PlaybackController::move_slider(int value) {
  view_.show_slider(value);
  on_volume_change(value);
}

void PlaybackController::update_volume_display() {
  try {
    int v = engine_.volume();
    if (v < 0) {
      engine_.set_volume(DEFAULT_VOLUME);
      v = DEFAULT_VOLUME;
    }
    move_slider(v);
    view_.show_volume_label(volume_label_text(v));
  } catch (...) {
    // The display catches up at the next start; nothing to tell the user.
  }
}

void PlaybackController::volume_step(int delta) {
  try {
    int volume = engine_.volume();
    if (volume < 0) volume = DEFAULT_VOLUME;
    const int vol = std::clamp(volume + delta, 0, 100);
    engine_.set_volume(vol);
    move_slider(vol);
    view_.show_volume_label(volume_label_text(vol));
  } catch (const std::exception& e) {
    print_line_(std::string(delta >= 0 ? "Volume up error: " : "Volume down error: ") + e.what());
  }
}

void PlaybackController::toggle_mute() {
  try {
    const bool muted = engine_.mute() != 0;
    engine_.set_mute(!muted);
    const bool now_muted = engine_.mute() != 0;
    view_.show_mute_button(now_muted ? UNMUTE_TEXT : MUTE_TEXT);
    if (now_muted) {
      view_.show_volume_label(MUTED_LABEL);
    } else {
      update_volume_display();
    }
  } catch (const std::exception& e) {
    print_line_(std::string("Mute error: ") + e.what());
  }
}

}  // namespace kestro
