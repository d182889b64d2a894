#pragma once
// The playback engine on libVLC 3. libVLC tears a stream down on the calling thread, inside
// set_media or stop, for up to its network-caching delay; so every channel starts on a fresh
// player (with its own instance) and the one it replaces is stopped and released by a worker.
// The program still sees one engine: every call acts on the newest player, which is never being
// torn down, so none of them waits for a tear-down. Calls come from one thread (the ui thread).
// The libVLC calls themselves are VlcPlayer's (playback/vlc_player.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/engine.h"
#include "playback/player_settings.h"
#include "playback/player_state.h"
#include "playback/vlc_player.h"

namespace kestro {

// How many replaced players are stopped side by side. A young stream takes up to about 0.8 s to
// stop; with this many at once, even 10 starts a second never leave one waiting its turn.
inline constexpr std::size_t MAX_TEARDOWNS = 8;

// The engine's options, in the order libVLC gets them.
std::vector<std::string> vlc_args();

class VlcEngine final : public Engine {
 public:
  // Throws std::runtime_error when libVLC cannot make the instance or its player (typically
  // because its plug-ins are missing or VLC_PLUGIN_PATH points at the wrong folder).
  static std::unique_ptr<VlcEngine> create(const std::vector<std::string>& args);

  // Waits until every replaced player is stopped and released (the destructor does too).
  ~VlcEngine() override;
  VlcEngine(const VlcEngine&) = delete;
  VlcEngine& operator=(const VlcEngine&) = delete;

  void set_media(const std::string& location, const std::vector<std::string>& options) override;
  void play() override;
  void pause() override;
  void bind_window(std::uintptr_t native_window) override;
  void set_input_enabled(bool enabled) override;
  EngineState playback_state() override;
  int volume() override;
  void set_volume(int percent) override;
  int mute() override;
  void set_mute(bool muted) override;
  std::optional<std::vector<AudioDevice>> audio_devices() override;

  // Queries for tests and diagnostics; the program itself never asks whether a stream plays.
  PlayerState state() const;
  bool is_playing() const;
  // What the newest player was asked since it was made, its start settings included.
  std::optional<PlayerSettings> player_settings() const;
  // Players alive: the newest one plus those still being torn down or waiting for a worker.
  std::size_t players_alive() const;
  // The most replaced players ever stopped side by side (never more than MAX_TEARDOWNS).
  std::size_t most_teardowns_at_once() const;
  // Blocks until no replaced player is left (tests, and the destructor).
  void wait_for_teardowns();
  // What a replaced player is like when a worker takes it, just before its stop: for tests of
  // what set_media leaves behind while the player waits for its turn.
  struct Replaced {
    // libVLC's mute of the player now: 1 muted, 0 not, -1 without an audio output. A mute asked
    // while the player's audio output starts reads back some milliseconds late.
    std::function<int()> mute;
  };
  // `watch` is called on the worker's thread for every player torn down from now on (the
  // newest one too, when the engine goes); an empty one stops the calls.
  void watch_teardowns(std::function<void(const Replaced&)> watch);

  class Teardowns;

 private:
  VlcEngine(std::vector<std::string> args, VlcPlayer first);

  // A new idle player with the settings the newest one carries (window, input, volume, mute).
  VlcPlayer fresh_player();

  std::vector<std::string> args_;
  VlcPlayer current_;
  // What was last asked: a new player's window and input, and its volume and mute when the
  // newest cannot say.
  PlayerSettings asked_;
  std::unique_ptr<Teardowns> teardowns_;
};

}  // namespace kestro
