#include "playback/vlc_engine.h"

#include "playback/vlc_plugins.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kestro {

std::vector<std::string> vlc_args() {
  std::vector<std::string> args = {"--no-video-title-show", "--network-caching=1000", "--quiet",
                                   "--no-xlib", "--verbose=0"};
#ifdef _WIN32
  args.emplace_back("--aout=directsound");
#endif
  return args;
}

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

  void add(VlcPlayer player) {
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
      VlcPlayer player = std::move(queue_.front());
      queue_.pop_front();
      most_stopping_ = std::max(most_stopping_, ++stopping_);
      const std::function<void(const Replaced&)> watch = watch_;
      lock.unlock();
      if (watch && player) {
        const VlcPlayer* replaced = &player;
        watch(Replaced{[replaced] { return replaced->mute(); }});
        VlcPlayer::clear_error();
      }
      if (player) player.stop();  // joins its threads
      player = VlcPlayer{};
      lock.lock();
      --stopping_;
      --pending_;
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<VlcPlayer> queue_;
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
  VlcPlayer first = VlcPlayer::create(args);
  // Without the guard a stream could reach local files, devices and sockets: no playback at all.
  // The plug-ins are the process's, and stay loaded while any instance lives (there always is
  // one), so the instances made for later channels find the same set.
  if (const char* what = first.missing_plugins()) {
    throw std::runtime_error(vlc_creation_failure(what));
  }
  return std::unique_ptr<VlcEngine>(new VlcEngine(args, std::move(first)));
}

VlcEngine::VlcEngine(std::vector<std::string> args, VlcPlayer first)
    : args_(std::move(args)),
      current_(std::move(first)),
      teardowns_(std::make_unique<Teardowns>()) {}

VlcEngine::~VlcEngine() {
  // The newest player goes the same way as the others, then the workers are joined.
  teardowns_->add(std::move(current_));
  teardowns_.reset();
}

VlcPlayer VlcEngine::fresh_player() {
  VlcPlayer made = VlcPlayer::create(args_);
  made.apply(next_player_settings(asked_, current_.volume(), current_.mute()));
  return made;
}

void VlcEngine::set_media(const std::string& location, const std::vector<std::string>& options) {
  VlcPlayer next = fresh_player();
  // The new player is idle, so this returns at once.
  if (!next.set_media(location, options)) {
    throw std::runtime_error("Could not make a media from \"" + location + "\"");
  }
  // The replaced player may wait for a free worker while keys repeat: silence and pause it now,
  // so that it neither plays over the new channel nor goes on reading its stream. Neither call
  // waits for its input (a stream that cannot pause is told to stop, without a join).
  current_.set_mute(true);
  current_.set_pause(true);
  VlcPlayer::clear_error();
  // From here on nothing on this thread touches the old player again.
  teardowns_->add(std::exchange(current_, std::move(next)));
}

void VlcEngine::play() { current_.play(); }

void VlcEngine::pause() { current_.pause(); }

void VlcEngine::bind_window(std::uintptr_t native_window) {
  asked_.window = native_window;
  current_.bind_window(native_window);
}

void VlcEngine::set_input_enabled(bool enabled) {
  asked_.input = enabled;
  current_.set_input(enabled);
}

EngineState VlcEngine::playback_state() { return engine_state(state()); }

int VlcEngine::volume() { return current_.volume(); }

void VlcEngine::set_volume(int percent) {
  asked_.volume = percent;
  current_.set_volume(percent);
}

int VlcEngine::mute() { return current_.mute(); }

void VlcEngine::set_mute(bool muted) {
  asked_.mute = muted;
  current_.set_mute(muted);
}

std::optional<std::vector<AudioDevice>> VlcEngine::audio_devices() {
  return current_.audio_devices();
}

PlayerState VlcEngine::state() const { return current_.state(); }

bool VlcEngine::is_playing() const { return current_.is_playing(); }

std::optional<PlayerSettings> VlcEngine::player_settings() const { return current_.asked(); }

std::size_t VlcEngine::players_alive() const { return 1 + teardowns_->pending(); }

std::size_t VlcEngine::most_teardowns_at_once() const { return teardowns_->most_at_once(); }

void VlcEngine::wait_for_teardowns() { teardowns_->wait_until_done(); }

void VlcEngine::watch_teardowns(std::function<void(const Replaced&)> watch) {
  teardowns_->watch(std::move(watch));
}

}  // namespace kestro
