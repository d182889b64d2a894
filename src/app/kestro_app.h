#pragma once
// The application: its state (the channel list, the favourites, the loads) and every handler.
// The constructor makes the main window and the splash, schedules the audio check and the reveal,
// and starts the first playlist load; main() does what comes before and runs the loop.

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/download/download.h"
#include "core/lifetime.h"
#include "favorites/favorites.h"
#include "favorites/favorites_file.h"
#include "playback/controller.h"
#include "playback/engine.h"
#include "rules/fullscreen.h"
#include "shell/resource_dir.h"
#include "widgets/channel_model.h"
#include "widgets/main_window.h"
#include "widgets/splash_picture.h"
#include "widgets/splash_window.h"
#include "widgets/startup_error.h"
#include "widgets/video_area.h"

class QEvent;
class QWidget;

namespace kestro {

struct AppConfig {
  ResourceDir resources;
  PrintLine print_line;
  DownloadOptions download;  // the product's defaults; tests shorten the time-out
  // The splash picture, started by main() as soon as the screen is known and shown when ready;
  // absent (tests), the splash is read and scaled in place and shown at once.
  std::shared_ptr<SplashPicture> splash;
};

// What the desktop's player controls hear of (mpris.h): a channel start, the pause rule, the
// window's mode, the slider's value. The handlers only report; the listener reads what it needs.
enum class AppChange { channel, pause, mode, volume };

class KestroApp final : private PlaybackView {
 public:
  KestroApp(Engine& engine, std::shared_ptr<Scheduler> scheduler, AppConfig config,
            std::unique_ptr<FavoritesFile> favorites_file, Favorites favorites);
  ~KestroApp() override;
  KestroApp(const KestroApp&) = delete;
  KestroApp& operator=(const KestroApp&) = delete;

  // Handlers, by the names the rest of the program knows them.
  void apply_language();
  void apply_search();
  void refresh_list();
  void on_select(int row);
  void toggle_favorite();
  void save_favs();
  void attach_vlc_safe();
  void on_key(const std::string& keysym);
  void show_main();
  void show_about();
  void show_audio_info();

  // Key presses and pointer motion anywhere in the main window, after the widget's own handling.
  void on_window_event(QObject* receiver, QEvent* event);

  // A finished load reaching the ui thread; results of any load but the latest are dropped.
  void hand_over(std::uint64_t generation, std::shared_ptr<const ChannelList> list);
  std::uint64_t load_generation() const { return latest_load_->load(); }

  // The window and its widgets; the splash until the reveal, then null.
  MainWindow* window() const { return window_.get(); }
  QWidget* splash() const { return splash_ ? splash_->widget() : nullptr; }
  const ChannelModel& model() const { return model_; }
  const Favorites& favorites() const { return favorites_; }
  PlaybackController& playback() { return playback_; }
  FullscreenController& fullscreen() { return fullscreen_; }
  void set_change_listener(std::function<void(AppChange)> listener) {
    change_listener_ = std::move(listener);
  }
  // Further listeners (the screen saver's); the number removes one again.
  int add_change_listener(std::function<void(AppChange)> listener) {
    more_listeners_.emplace_back(++last_listener_, std::move(listener));
    return last_listener_;
  }
  void remove_change_listener(int number) {
    std::erase_if(more_listeners_, [number](const auto& l) { return l.first == number; });
  }

 private:
  PanelActions panel_actions();
  void bind_video_now();
  // The video area's native window to the engine, its input off: what both binds end with.
  void bind_video();

  // PlaybackView
  double slider_value() const override;
  void show_slider(int value) override;
  void show_volume_label(const std::string& text) override;
  void show_mute_button(const std::string& text) override;
  void attach_video() override { attach_vlc_safe(); }
  void channel_started() override { changed(AppChange::channel); }
  void pause_toggled() override { changed(AppChange::pause); }
  void changed(AppChange change) {
    if (change_listener_) change_listener_(change);
    for (const auto& listener : more_listeners_) listener.second(change);
  }

  Engine& engine_;
  std::shared_ptr<Scheduler> scheduler_;
  AppConfig config_;
  std::unique_ptr<FavoritesFile> favorites_file_;
  Favorites favorites_;
  ChannelModel model_;
  // After the model, which its list shows, so that the window goes first.
  std::unique_ptr<MainWindow> window_ = std::make_unique<MainWindow>();
  PlaybackController playback_;
  FullscreenController fullscreen_;
  // After the window that parents it, so that it goes first.
  std::unique_ptr<SplashWindow> splash_;
  // The engine's pictures to the video area; taken back from the engine before it goes.
  std::unique_ptr<VideoAreaSink> video_sink_;
  std::function<void(AppChange)> change_listener_;
  std::vector<std::pair<int, std::function<void(AppChange)>>> more_listeners_;
  int last_listener_ = 0;
  // The latest load's number, shared with the workers: a result of any other load is dropped, and
  // a load that is no longer the latest stops and frees its memory.
  std::shared_ptr<std::atomic<std::uint64_t>> latest_load_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  Lifetime lifetime_;
};

}  // namespace kestro
