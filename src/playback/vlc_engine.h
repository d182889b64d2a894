#pragma once
// The playback engine on libVLC 3: one instance and one media player for the whole process.
// libVLC's own headers stay inside vlc_engine.cpp; only these forward declarations leak out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/engine.h"

struct libvlc_instance_t;
struct libvlc_media_player_t;

namespace kestro {

// The engine's options, in the order libVLC gets them.
std::vector<std::string> vlc_args();

// The player's state as libVLC reports it (same values as libvlc_state_t).
enum class PlayerState {
  NothingSpecial = 0,
  Opening = 1,
  Buffering = 2,
  Playing = 3,
  Paused = 4,
  Stopped = 5,
  Ended = 6,
  Error = 7,
};

const char* state_name(PlayerState state);

class VlcEngine final : public Engine {
 public:
  // Throws std::runtime_error when libVLC cannot make the instance or its player (typically
  // because its plug-ins are missing or VLC_PLUGIN_PATH points at the wrong folder).
  static std::unique_ptr<VlcEngine> create(const std::vector<std::string>& args);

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

 private:
  struct InstanceDeleter {
    void operator()(libvlc_instance_t* instance) const;
  };
  struct PlayerDeleter {
    void operator()(libvlc_media_player_t* player) const;
  };

  VlcEngine(std::unique_ptr<libvlc_instance_t, InstanceDeleter> instance,
            std::unique_ptr<libvlc_media_player_t, PlayerDeleter> player);

  // Declared in this order so that the player goes before the instance it belongs to.
  std::unique_ptr<libvlc_instance_t, InstanceDeleter> instance_;
  std::unique_ptr<libvlc_media_player_t, PlayerDeleter> player_;
};

}  // namespace kestro
