#include "playback/vlc_player.h"

#include <vlc/vlc.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "playback/vlc_plugins.h"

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

}  // namespace

std::string vlc_creation_failure(const std::string& what) {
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

void VlcPlayer::InstanceDeleter::operator()(libvlc_instance_t* instance) const {
  libvlc_release(instance);
}

void VlcPlayer::PlayerDeleter::operator()(libvlc_media_player_t* player) const {
  libvlc_media_player_release(player);
}

VlcPlayer VlcPlayer::create(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  VlcPlayer made;
  made.instance_.reset(libvlc_new(static_cast<int>(argv.size()), argv.data()));
  if (!made.instance_) throw std::runtime_error(vlc_creation_failure("engine"));
  made.player_.reset(libvlc_media_player_new(made.instance_.get()));
  if (!made.player_) throw std::runtime_error(vlc_creation_failure("media player"));
  return made;
}

VlcPlayer& VlcPlayer::operator=(VlcPlayer&& other) noexcept {
  if (this != &other) {
    player_.reset();
    instance_ = std::move(other.instance_);
    player_ = std::move(other.player_);
    asked_ = std::exchange(other.asked_, PlayerSettings{});
  }
  return *this;
}

const char* VlcPlayer::missing_plugins() const { return kestro::missing_plugins(instance_.get()); }

bool VlcPlayer::set_media(const std::string& location, const std::vector<std::string>& options) {
  const MediaPtr media(libvlc_media_new_location(instance_.get(), location.c_str()));
  if (!media) return false;
  for (const std::string& option : options) libvlc_media_add_option(media.get(), option.c_str());
  // The player takes its own reference; ours goes with `media`.
  libvlc_media_player_set_media(player_.get(), media.get());
  return true;
}

void VlcPlayer::play() { libvlc_media_player_play(player_.get()); }

void VlcPlayer::pause() { libvlc_media_player_pause(player_.get()); }

void VlcPlayer::set_pause(bool paused) { libvlc_media_player_set_pause(player_.get(), paused); }

void VlcPlayer::stop() { libvlc_media_player_stop(player_.get()); }

void VlcPlayer::bind_window(std::uintptr_t native_window) {
  asked_.window = native_window;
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

void VlcPlayer::set_input(bool enabled) {
  asked_.input = enabled;
  const unsigned on = enabled ? 1U : 0U;
  libvlc_video_set_mouse_input(player_.get(), on);
  libvlc_video_set_key_input(player_.get(), on);
}

int VlcPlayer::volume() const { return libvlc_audio_get_volume(player_.get()); }

void VlcPlayer::set_volume(int percent) {
  asked_.volume = percent;
  libvlc_audio_set_volume(player_.get(), percent);
}

int VlcPlayer::mute() const { return libvlc_audio_get_mute(player_.get()); }

void VlcPlayer::set_mute(bool muted) {
  asked_.mute = muted;
  libvlc_audio_set_mute(player_.get(), muted ? 1 : 0);
}

void VlcPlayer::apply(const PlayerSettings& settings) {
  if (settings.window) bind_window(*settings.window);
  if (settings.input) set_input(*settings.input);
  if (settings.volume) set_volume(*settings.volume);
  if (settings.mute) set_mute(*settings.mute);
}

PlayerState VlcPlayer::state() const {
  return static_cast<PlayerState>(libvlc_media_player_get_state(player_.get()));
}

bool VlcPlayer::is_playing() const { return libvlc_media_player_is_playing(player_.get()) != 0; }

std::optional<std::vector<AudioDevice>> VlcPlayer::audio_devices() const {
  // Owned from here on, so the list goes back to libVLC whatever happens while it is copied.
  const DeviceListPtr list(libvlc_audio_output_device_enum(player_.get()));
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

void VlcPlayer::clear_error() { libvlc_clearerr(); }

}  // namespace kestro
