#include "playback/vlc_engine.h"

#include "playback/vlc_plugins.h"

#include <vlc/vlc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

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

void bind_window_of(libvlc_media_player_t* player, std::uintptr_t native_window) {
#if defined(_WIN32)
  libvlc_media_player_set_hwnd(player, reinterpret_cast<void*>(native_window));
#elif defined(__APPLE__)
  libvlc_media_player_set_nsobject(player, reinterpret_cast<void*>(native_window));
#elif defined(__linux__)
  libvlc_media_player_set_xwindow(player, static_cast<std::uint32_t>(native_window));
#else
  static_cast<void>(player);
  static_cast<void>(native_window);
#endif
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

void VlcEngine::InstanceDeleter::operator()(libvlc_instance_t* instance) const {
  libvlc_release(instance);
}

void VlcEngine::PlayerDeleter::operator()(libvlc_media_player_t* player) const {
  libvlc_media_player_release(player);
}

namespace {

using InstancePtr = std::unique_ptr<libvlc_instance_t, VlcEngine::InstanceDeleter>;
using PlayerPtr = std::unique_ptr<libvlc_media_player_t, VlcEngine::PlayerDeleter>;

// The one place where an engine instance is made from the option strings.
InstancePtr make_instance(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  InstancePtr instance(libvlc_new(static_cast<int>(argv.size()), argv.data()));
  if (!instance) throw std::runtime_error(creation_failure("engine"));
  return instance;
}

VlcEngine::Player make_player(const std::vector<std::string>& args) {
  VlcEngine::Player made;
  made.instance = make_instance(args);
  made.player = PlayerPtr(libvlc_media_player_new(made.instance.get()));
  if (!made.player) throw std::runtime_error(creation_failure("media player"));
  return made;
}

}  // namespace

// Stops and releases replaced players on up to MAX_TEARDOWNS worker threads, made as they are
// needed. Nothing else touches a player once it is here, so its tear-down blocks only a worker.
class VlcEngine::Teardowns {
 public:
  Teardowns() = default;
  Teardowns(const Teardowns&) = delete;
  Teardowns& operator=(const Teardowns&) = delete;

  ~Teardowns() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    // The workers leave only once the queue is empty, so every player is released.
    for (std::thread& worker : workers_) worker.join();
  }

  void add(Player player) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(player));
    ++pending_;
    if (idle_ == 0 && workers_.size() < MAX_TEARDOWNS) workers_.emplace_back([this] { work(); });
    changed_.notify_all();
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }

  std::size_t most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_stopping_;
  }

  void wait_until_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == 0; });
  }

  void watch(std::function<void(const Replaced&)> watch) {
    std::lock_guard lock(mutex_);
    watch_ = std::move(watch);
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      Player player = std::move(queue_.front());
      queue_.pop_front();
      most_stopping_ = std::max(most_stopping_, ++stopping_);
      const std::function<void(const Replaced&)> watch = watch_;
      lock.unlock();
      if (watch && player.player) {
        libvlc_media_player_t* replaced = player.player.get();
        watch(Replaced{[replaced] { return libvlc_audio_get_mute(replaced); }});
        libvlc_clearerr();  // the answer of a player without an audio output leaves an error text
      }
      if (player.player) libvlc_media_player_stop(player.player.get());  // joins its threads
      player = Player{};
      lock.lock();
      --stopping_;
      --pending_;
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Player> queue_;
  std::size_t pending_ = 0;  // queued or being stopped
  std::size_t stopping_ = 0;
  std::size_t most_stopping_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
  std::function<void(const Replaced&)> watch_;
};

std::unique_ptr<VlcEngine> VlcEngine::create(const std::vector<std::string>& args) {
  // Once: every instance made later finds the guard through the same plug-in path.
  add_stream_guard_to_plugin_path();
  Player first = make_player(args);
  // Without the guard a stream could reach local files, devices and sockets: no playback at all.
  // The plug-ins are the process's, and stay loaded while any instance lives (there always is
  // one), so the instances made for later channels find the same set.
  if (const char* what = missing_plugins(first.instance.get())) {
    throw std::runtime_error(creation_failure(what));
  }
  return std::unique_ptr<VlcEngine>(new VlcEngine(args, std::move(first)));
}

VlcEngine::VlcEngine(std::vector<std::string> args, Player first)
    : args_(std::move(args)),
      current_(std::move(first)),
      teardowns_(std::make_unique<Teardowns>()) {}

VlcEngine::~VlcEngine() {
  // The newest player goes the same way as the others, then the workers are joined.
  teardowns_->add(std::move(current_));
  teardowns_.reset();
}

VlcEngine::Player VlcEngine::fresh_player() {
  Player made = make_player(args_);
  libvlc_media_player_t* player = made.player.get();
  if (window_) bind_window_of(player, *window_);
  if (input_enabled_) {
    libvlc_video_set_mouse_input(player, *input_enabled_ ? 1U : 0U);
    libvlc_video_set_key_input(player, *input_enabled_ ? 1U : 0U);
  }
  // The engine's volume and mute are the truth: the new player starts where the newest stands.
  // When the newest has no audio output (it answers -1), what was last asked carries over.
  const int volume = libvlc_audio_get_volume(current_.player.get());
  const int mute = libvlc_audio_get_mute(current_.player.get());
  if (volume >= 0) {
    libvlc_audio_set_volume(player, volume);
  } else if (volume_) {
    libvlc_audio_set_volume(player, *volume_);
  }
  if (mute >= 0) {
    libvlc_audio_set_mute(player, mute);
  } else if (mute_) {
    libvlc_audio_set_mute(player, *mute_ ? 1 : 0);
  }
  return made;
}

void VlcEngine::set_media(const std::string& location, const std::vector<std::string>& options) {
  Player next = fresh_player();
  MediaPtr media(libvlc_media_new_location(next.instance.get(), location.c_str()));
  if (!media) throw std::runtime_error("Could not make a media from \"" + location + "\"");
  for (const std::string& option : options) libvlc_media_add_option(media.get(), option.c_str());
  // The player takes its own reference; ours goes when `media` leaves scope. The new player is
  // idle, so this returns at once.
  libvlc_media_player_set_media(next.player.get(), media.get());
  // The replaced player may wait for a free worker while keys repeat: silence and pause it now,
  // so that it neither plays over the new channel nor goes on reading its stream. Neither call
  // waits for its input (a stream that cannot pause is told to stop, without a join).
  libvlc_audio_set_mute(current_.player.get(), 1);
  libvlc_media_player_set_pause(current_.player.get(), 1);
  // A player without an input or audio output answers with an error text kept in this thread's
  // storage, which nothing would free.
  libvlc_clearerr();
  // From here on nothing on this thread touches the old player again.
  teardowns_->add(std::exchange(current_, std::move(next)));
}

void VlcEngine::play() { libvlc_media_player_play(current_.player.get()); }

// On a stream that cannot pause libVLC asks its input to stop, which does not wait for it.
void VlcEngine::pause() { libvlc_media_player_pause(current_.player.get()); }

void VlcEngine::bind_window(std::uintptr_t native_window) {
  window_ = native_window;
  bind_window_of(current_.player.get(), native_window);
}

void VlcEngine::set_input_enabled(bool enabled) {
  input_enabled_ = enabled;
  const unsigned on = enabled ? 1U : 0U;
  libvlc_video_set_mouse_input(current_.player.get(), on);
  libvlc_video_set_key_input(current_.player.get(), on);
}

EngineState VlcEngine::playback_state() { return engine_state(state()); }

int VlcEngine::volume() { return libvlc_audio_get_volume(current_.player.get()); }

void VlcEngine::set_volume(int percent) {
  volume_ = percent;
  libvlc_audio_set_volume(current_.player.get(), percent);
}

int VlcEngine::mute() { return libvlc_audio_get_mute(current_.player.get()); }

void VlcEngine::set_mute(bool muted) {
  mute_ = muted;
  libvlc_audio_set_mute(current_.player.get(), muted ? 1 : 0);
}

std::optional<std::vector<AudioDevice>> VlcEngine::audio_devices() {
  // Owned from here on, so the list goes back to libVLC whatever happens while it is copied.
  DeviceListPtr list(libvlc_audio_output_device_enum(current_.player.get()));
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
  return static_cast<PlayerState>(libvlc_media_player_get_state(current_.player.get()));
}

bool VlcEngine::is_playing() const {
  return libvlc_media_player_is_playing(current_.player.get()) != 0;
}

std::size_t VlcEngine::players_alive() const { return 1 + teardowns_->pending(); }

std::size_t VlcEngine::most_teardowns_at_once() const { return teardowns_->most_at_once(); }

void VlcEngine::wait_for_teardowns() { teardowns_->wait_until_done(); }

void VlcEngine::watch_teardowns(std::function<void(const Replaced&)> watch) {
  teardowns_->watch(std::move(watch));
}

}  // namespace kestro
