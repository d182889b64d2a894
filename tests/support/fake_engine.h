#pragma once
// An engine that records what it is asked and answers what the test sets, -1 included.

#include <stdexcept>
#include <string>
#include <vector>

#include "playback/engine.h"

namespace kestro::testing {

class FakeEngine : public Engine {
 public:
  // Every call, in order, as a short text ("set_media <url>", "play", "set_volume 75", ...).
  std::vector<std::string> calls;

  int volume_answer = 0;      // what volume() answers; set_volume stores here unless stuck
  int mute_answer = 0;        // what mute() answers; set_mute stores here unless stuck
  bool volume_stuck = false;  // an engine without audio output keeps answering the same
  bool mute_stuck = false;
  std::optional<std::vector<AudioDevice>> devices;
  std::string last_location;
  std::vector<std::string> last_options;
  std::uintptr_t bound_window = 0;
  bool input_enabled = true;
  bool throw_on_set_media = false;
  // What playback_state() answers: play() makes it playing, pause() toggles playing and paused.
  EngineState state_answer = EngineState::stopped;

  void set_media(const std::string& location, const std::vector<std::string>& options) override {
    calls.push_back("set_media " + location);
    if (throw_on_set_media) throw std::runtime_error("media failed");
    last_location = location;
    last_options = options;
  }
  void play() override {
    calls.push_back("play");
    state_answer = EngineState::playing;
  }
  void pause() override {
    calls.push_back("pause");
    if (state_answer != EngineState::stopped) {
      state_answer =
          state_answer == EngineState::playing ? EngineState::paused : EngineState::playing;
    }
  }
  void bind_window(std::uintptr_t native_window) override {
    calls.push_back("bind_window");
    bound_window = native_window;
  }
  void set_input_enabled(bool enabled) override {
    calls.push_back(enabled ? "input on" : "input off");
    input_enabled = enabled;
  }
  EngineState playback_state() override { return state_answer; }
  int volume() override { return volume_answer; }
  void set_volume(int percent) override {
    calls.push_back("set_volume " + std::to_string(percent));
    if (!volume_stuck) volume_answer = percent;
  }
  int mute() override { return mute_answer; }
  void set_mute(bool muted) override {
    calls.push_back(muted ? "set_mute 1" : "set_mute 0");
    if (!mute_stuck) mute_answer = muted ? 1 : 0;
  }
  std::optional<std::vector<AudioDevice>> audio_devices() override {
    calls.push_back("audio_devices");
    return devices;
  }
};

}  // namespace kestro::testing
