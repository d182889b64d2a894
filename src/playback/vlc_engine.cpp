#include "playback/vlc_engine.h"

#include "playback/stream_guard.h"

#include <vlc/vlc.h>

#include <cstdlib>
#include <stdexcept>

namespace kestro {

namespace {

struct MediaDeleter {
  void operator()(libvlc_media_t* media) const { libvlc_media_release(media); }
};
using MediaPtr = std::unique_ptr<libvlc_media_t, MediaDeleter>;

struct DeviceListDeleter {
  void operator()(libvlc_audio_output_device_t* list) const {
    libvlc_audio_output_device_list_release(list);
  }
};
using DeviceListPtr = std::unique_ptr<libvlc_audio_output_device_t, DeviceListDeleter>;

static_assert(static_cast<int>(PlayerState::NothingSpecial) == libvlc_NothingSpecial);
static_assert(static_cast<int>(PlayerState::Opening) == libvlc_Opening);
static_assert(static_cast<int>(PlayerState::Buffering) == libvlc_Buffering);
static_assert(static_cast<int>(PlayerState::Playing) == libvlc_Playing);
static_assert(static_cast<int>(PlayerState::Paused) == libvlc_Paused);
static_assert(static_cast<int>(PlayerState::Stopped) == libvlc_Stopped);
static_assert(static_cast<int>(PlayerState::Ended) == libvlc_Ended);
static_assert(static_cast<int>(PlayerState::Error) == libvlc_Error);

// libVLC says little about why it failed; the plug-in folder is by far the most common cause.
std::string creation_failure(const std::string& what) {
  std::string message = "Could not create the libVLC " + what;
  if (const char* detail = libvlc_errmsg(); detail != nullptr && *detail != '\0') {
    message += " (";
    message += detail;
    message += ")";
  }
  message += ": check that the VLC plug-ins are installed";
  if (const char* path = std::getenv("VLC_PLUGIN_PATH"); path != nullptr) {
    message += " in VLC_PLUGIN_PATH=\"";
    message += path;
    message += "\"";
  } else {
    message += " (VLC_PLUGIN_PATH is not set)";
  }
  return message;
}

}  // namespace

std::vector<std::string> vlc_args() {
  std::vector<std::string> args = {"--no-video-title-show", "--network-caching=1000", "--quiet",
                                   "--no-xlib", "--verbose=0"};
#ifdef _WIN32
  args.emplace_back("--aout=directsound");
#endif
  return args;
}

const char* state_name(PlayerState state) {
  switch (state) {
    case PlayerState::NothingSpecial:
      return "NothingSpecial";
    case PlayerState::Opening:
      return "Opening";
    case PlayerState::Buffering:
      return "Buffering";
    case PlayerState::Playing:
      return "Playing";
    case PlayerState::Paused:
      return "Paused";
    case PlayerState::Stopped:
      return "Stopped";
    case PlayerState::Ended:
      return "Ended";
    case PlayerState::Error:
      return "Error";
  }
  return "Unknown";
}

void VlcEngine::InstanceDeleter::operator()(libvlc_instance_t* instance) const {
  libvlc_release(instance);
}

void VlcEngine::PlayerDeleter::operator()(libvlc_media_player_t* player) const {
  libvlc_media_player_release(player);
}

std::unique_ptr<VlcEngine> VlcEngine::create(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) argv.push_back(arg.c_str());

  add_stream_guard_to_plugin_path();
  std::unique_ptr<libvlc_instance_t, InstanceDeleter> instance(
      libvlc_new(static_cast<int>(argv.size()), argv.data()));
  if (!instance) throw std::runtime_error(creation_failure("engine"));
  // Without the guard a stream could reach local files, devices and sockets: no playback at all.
  if (const char* what = missing_plugins(instance.get())) {
    throw std::runtime_error(creation_failure(what));
  }
  std::unique_ptr<libvlc_media_player_t, PlayerDeleter> player(
      libvlc_media_player_new(instance.get()));
  if (!player) throw std::runtime_error(creation_failure("media player"));
  return std::unique_ptr<VlcEngine>(new VlcEngine(std::move(instance), std::move(player)));
}

VlcEngine::VlcEngine(std::unique_ptr<libvlc_instance_t, InstanceDeleter> instance,
                     std::unique_ptr<libvlc_media_player_t, PlayerDeleter> player)
    : instance_(std::move(instance)), player_(std::move(player)) {}

VlcEngine::~VlcEngine() = default;

void VlcEngine::set_media(const std::string& location, const std::vector<std::string>& options) {
  MediaPtr media(libvlc_media_new_location(instance_.get(), location.c_str()));
  if (!media) throw std::runtime_error("Could not make a media from \"" + location + "\"");
  for (const std::string& option : options) libvlc_media_add_option(media.get(), option.c_str());
  // The player takes its own reference; ours goes when `media` leaves scope.
  libvlc_media_player_set_media(player_.get(), media.get());
}

void VlcEngine::play() { libvlc_media_player_play(player_.get()); }

void VlcEngine::pause() { libvlc_media_player_pause(player_.get()); }

void VlcEngine::bind_window(std::uintptr_t native_window) {
#if defined(_WIN32)
  libvlc_media_player_set_hwnd(player_.get(), reinterpret_cast<void*>(native_window));
#elif defined(__APPLE__)
  libvlc_media_player_set_nsobject(player_.get(), reinterpret_cast<void*>(native_window));
#elif defined(__linux__)
  libvlc_media_player_set_xwindow(player_.get(), static_cast<std::uint32_t>(native_window));
#else
  static_cast<void>(native_window);
#endif
}

void VlcEngine::set_input_enabled(bool enabled) {
  const unsigned on = enabled ? 1U : 0U;
  libvlc_video_set_mouse_input(player_.get(), on);
  libvlc_video_set_key_input(player_.get(), on);
}

EngineState VlcEngine::playback_state() {
  switch (state()) {
    case PlayerState::Opening:
    case PlayerState::Buffering:
    case PlayerState::Playing:
      return EngineState::playing;
    case PlayerState::Paused:
      return EngineState::paused;
    default:
      return EngineState::stopped;
  }
}

int VlcEngine::volume() { return libvlc_audio_get_volume(player_.get()); }

void VlcEngine::set_volume(int percent) { libvlc_audio_set_volume(player_.get(), percent); }

int VlcEngine::mute() { return libvlc_audio_get_mute(player_.get()); }

void VlcEngine::set_mute(bool muted) { libvlc_audio_set_mute(player_.get(), muted ? 1 : 0); }

std::optional<std::vector<AudioDevice>> VlcEngine::audio_devices() {
  // Owned from here on, so the list goes back to libVLC whatever happens while it is copied.
  DeviceListPtr list(libvlc_audio_output_device_enum(player_.get()));
  if (!list) return std::nullopt;
  std::vector<AudioDevice> devices;
  for (const libvlc_audio_output_device_t* entry = list.get(); entry != nullptr;
       entry = entry->p_next) {
    AudioDevice device;
    if (entry->psz_description != nullptr) device.description = std::string(entry->psz_description);
    devices.push_back(std::move(device));
  }
  return devices;
}

PlayerState VlcEngine::state() const {
  return static_cast<PlayerState>(libvlc_media_player_get_state(player_.get()));
}

bool VlcEngine::is_playing() const { return libvlc_media_player_is_playing(player_.get()) != 0; }

}  // namespace kestro
