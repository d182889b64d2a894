#pragma once
// One libVLC media player with the instance that made it: the libVLC calls of both the in-process
// engine (playback/vlc_engine.h), which makes one per channel, and the player program
// (src/player/), which has one. Each player has an instance of its own: libVLC lets one window be
// drawn into by one video output per instance, and a player being replaced still holds the window
// until its tear-down ends. Not thread-safe; only stop() may block (see there). libVLC's own
// headers stay inside vlc_player.cpp; only these forward declarations leak out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/engine.h"
#include "playback/player_settings.h"
#include "playback/player_state.h"

struct libvlc_instance_t;
struct libvlc_media_player_t;

namespace kestro {

// Why libVLC would not make `what` ("engine", "media player", or what missing_plugins() names),
// with the likely cause: libVLC says little, and the plug-in folder is by far the most common one.
std::string vlc_creation_failure(const std::string& what);

class VlcPlayer {
 public:
  // An empty one: every call but create's is for a made player.
  VlcPlayer() = default;
  // Throws std::runtime_error when libVLC cannot make the instance or its player (typically
  // because its plug-ins are missing or VLC_PLUGIN_PATH points at the wrong folder).
  static VlcPlayer create(const std::vector<std::string>& args);

  // Releases the player, then its instance; neither waits for a stream (stop() first does).
  ~VlcPlayer() = default;
  VlcPlayer(VlcPlayer&&) noexcept = default;
  // Releases its own player before its instance, then takes the other's.
  VlcPlayer& operator=(VlcPlayer&& other) noexcept;
  VlcPlayer(const VlcPlayer&) = delete;
  VlcPlayer& operator=(const VlcPlayer&) = delete;

  explicit operator bool() const { return player_ != nullptr; }
  // The media player itself, for the picture and sound callbacks set on it.
  libvlc_media_player_t* handle() const { return player_.get(); }
  // Its instance, for media the player program or the sound player make themselves.
  libvlc_instance_t* instance_handle() const { return instance_.get(); }

  // What the instance lacks to be a safe, working engine (playback/vlc_plugins.h), or nullptr.
  const char* missing_plugins() const;

  // Makes a media from the location, adds the options (":name=value") and hands it to the player,
  // which keeps its own reference. False when libVLC makes no media of the location.
  bool set_media(const std::string& location, const std::vector<std::string>& options);
  void play();
  // Toggles between paused and playing; a stream that cannot pause is told to stop (no join).
  void pause();
  // Pauses (or resumes) without toggling, with the same rule.
  void set_pause(bool paused);
  // libVLC's stop: joins the stream's threads, which takes up to the network-caching delay (or
  // minutes, for a stuck input). Only a tear-down worker calls it; the player program never does.
  void stop();

  // The native window the video output draws into (X11 window id, HWND or NSView by platform).
  void bind_window(std::uintptr_t native_window);
  // libVLC's own pointer and key handling on the picture.
  void set_input(bool enabled);
  // Each setting that is given, as the calls above would.
  void apply(const PlayerSettings& settings);
  // What this player was asked since it was made (libVLC cannot say its window or input): for
  // tests of what reaches a fresh player.
  const PlayerSettings& asked() const { return asked_; }

  int volume() const;  // percent; -1 without an audio output
  void set_volume(int percent);
  int mute() const;  // 1 muted, 0 not, -1 without an audio output
  void set_mute(bool muted);
  PlayerState state() const;
  bool is_playing() const;
  // nullopt when libVLC gives no device list.
  std::optional<std::vector<AudioDevice>> audio_devices() const;

  // An answer about a player without an input or audio output leaves an error text in the calling
  // thread's storage, which nothing would free: each thread that asks clears it.
  static void clear_error();

 private:
  struct InstanceDeleter {
    void operator()(libvlc_instance_t* instance) const;
  };
  struct PlayerDeleter {
    void operator()(libvlc_media_player_t* player) const;
  };
  // Declared in this order so that the player goes before the instance it belongs to.
  std::unique_ptr<libvlc_instance_t, InstanceDeleter> instance_;
  std::unique_ptr<libvlc_media_player_t, PlayerDeleter> player_;
  PlayerSettings asked_;
};

}  // namespace kestro
