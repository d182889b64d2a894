#pragma once
// Exactly what the program asks of the playback engine. The libVLC implementation is VlcEngine;
// tests use a fake that can answer -1 like an engine without audio output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

class FrameSink;

// What the player is doing, in the three states a desktop's player controls know.
enum class EngineState { stopped, playing, paused };

struct AudioDevice {
  std::optional<std::string> description;  // raw bytes as the engine gives them; may be absent
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Makes a media from the location, adds the options (":name=value"), hands it to the player,
  // which stops whatever played, and drops our own reference. Returns without waiting for the old
  // stream's tear-down; every later call acts on the new stream.
  virtual void set_media(const std::string& location, const std::vector<std::string>& options) = 0;
  virtual void play() = 0;
  // Toggles between paused and playing; does nothing without a media.
  virtual void pause() = 0;
  // Binds the video output to a native window (X11 window id, HWND or NSView by platform).
  virtual void bind_window(std::uintptr_t native_window) = 0;
  // Where an engine that does not draw into the bound window itself hands its pictures (nullptr:
  // nowhere). Once it returns, the previous sink is never called again. An engine that draws into
  // the window ignores it.
  virtual void set_frame_sink(FrameSink* sink) { static_cast<void>(sink); }
  // Switches the engine's own pointer and key handling on the picture on or off.
  virtual void set_input_enabled(bool enabled) = 0;
  // Asked only when the desktop wants to know; opening and buffering count as playing.
  virtual EngineState playback_state() = 0;

  virtual int volume() = 0;  // percent; negative without an audio output
  virtual void set_volume(int percent) = 0;
  virtual int mute() = 0;  // 0 not muted; anything else (-1 included) counts as muted
  virtual void set_mute(bool muted) = 0;

  // nullopt when the engine gives no device list.
  virtual std::optional<std::vector<AudioDevice>> audio_devices() = 0;
};

}  // namespace kestro
