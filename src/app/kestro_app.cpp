#include "app/kestro_app.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <thread>

#include "app/guard.h"
#include "catalogue/sources.h"
#include "playback/audio.h"
#include "rules/keys.h"
#include "shell/constants.h"
#include "widgets/channel_view.h"
#include "widgets/emoji_text.h"
#include "widgets/key_names.h"

namespace kestro {

namespace {

// A string_view need not end in a zero byte, so its length is passed along.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void show_message(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  // Emoji in the body (a device's name may hold some) in colour, after any script.
  if (auto* body = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    body->setFont(with_emoji_fallback(body->font()));
  }
  box.exec();
}

}  // namespace

KestroApp::KestroApp(Engine& engine, std::shared_ptr<Scheduler> scheduler, AppConfig config,
                     std::unique_ptr<FavoritesFile> favorites_file, Favorites favorites)
    : engine_(engine),
      scheduler_(std::move(scheduler)),
      config_(std::move(config)),
      favorites_file_(std::move(favorites_file)),
      favorites_(std::move(favorites)),
      playback_(engine_, *scheduler_, model_, *this, config_.print_line),
      fullscreen_(*scheduler_, *window_, [this] { attach_vlc_safe(); }) {
  // The main window is made (hidden until the reveal); then the start-up audio check.
  scheduler_->post(AUDIO_CHECK_DELAY, [this] { init_audio(engine_, config_.print_line); });

  splash_ = std::make_unique<SplashWindow>(window_.get(), config_.resources.resource(SPLASH_FILE),
                                           config_.splash, scheduler_);

  // The panel, the video area and its double-click. Setting the slider's first value runs the
  // change handler (engine 75, label "🔊 75%") before the widgets' own signals are heard.
  window_->build_panel(config_.resources.resource(LOGO_FILE), model_, *scheduler_);
  video_sink_ = std::make_unique<VideoAreaSink>(*window_->video_area(), *scheduler_);
  engine_.set_frame_sink(video_sink_.get());
  playback_.move_slider(DEFAULT_VOLUME);
  window_->connect_actions(panel_actions());

  // The reveal.
  scheduler_->post(REVEAL_DELAY, [this] { show_main(); });

  // The first playlist load.
  apply_language();
}

KestroApp::~KestroApp() { engine_.set_frame_sink(nullptr); }

PanelActions KestroApp::panel_actions() {
  PanelActions a;
  a.category_chosen = [this] {
    guarded("apply_language", [this] {
      // The old category's rows stay in the model until the load arrives. With one still selected,
      // toggle_favorite() would pair its URL with the category just chosen.
      window_->listbox()->clear_selected();
      apply_language();
    });
  };
  a.search_key_released = [this] { guarded("apply_search", [this] { apply_search(); }); };
  a.row_selected = [this](int row) { guarded("on_select", [this, row] { on_select(row); }); };
  // The listeners are told after the controller has handled the value, and outside guarded().
  a.volume_moved = [this](int value) {
    guarded("on_volume_change", [this, value] { playback_.on_volume_change(value); });
    changed(AppChange::volume);
  };
  a.toggle_mute = [this] { guarded("toggle_mute", [this] { playback_.toggle_mute(); }); };
  a.previous = [this] { guarded("transport", [this] { playback_.previous(); }); };
  a.pause = [this] { guarded("transport", [this] { playback_.pause(); }); };
  a.next = [this] { guarded("transport", [this] { playback_.next(); }); };
  a.toggle_favorite = [this] { guarded("toggle_favorite", [this] { toggle_favorite(); }); };
  a.toggle_fullscreen = [this] {
    guarded("toggle_fullscreen", [this] { fullscreen_.toggle_fullscreen(); });
  };
  a.show_audio_info = [this] { guarded("show_audio_info", [this] { show_audio_info(); }); };
  a.show_about = [this] { guarded("show_about", [this] { show_about(); }); };
  a.mode_changed = [this] { changed(AppChange::mode); };
  return a;
}

void KestroApp::on_window_event(QObject* receiver, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(receiver);
  // The application-wide hook passes events of other receivers too. Objects that are not widgets
  // give null here, and dialogs are windows of their own, so typing in a message box triggers no
  // shortcut.
  if (widget == nullptr || widget->window() != window_.get()) return;
  if (event->type() == QEvent::MouseMove) {
    fullscreen_.show_controls();
    return;
  }
  if (event->type() == QEvent::KeyPress) {
    const std::string keysym = keysym_of(*static_cast<QKeyEvent*>(event));
    if (keysym == "Escape") {
      fullscreen_.exit_fullscreen();
    } else {
      on_key(keysym);
    }
  }
}

// ---- catalogue ----

void KestroApp::apply_language() {
  const std::string category = window_->lang()->currentText().toStdString();
  // fetch_add() returns the value before the addition, so the first load gets number 1 (0 + 1).
  // Raising the counter is also what cancels the load before it.
  const std::uint64_t generation = latest_load_->fetch_add(1) + 1;
  DownloadOptions options = config_.download;
  // The worker polls this with its own share of the counter, so it needs no access to this object.
  // If load 1 is running when another category is chosen, the counter becomes 2, and 2 != 1 tells
  // load 1 to stop.
  options.cancelled = [latest = latest_load_, generation] { return latest->load() != generation; };
  // The result reaches this object only while it exists (tests create and destroy several).
  std::thread([this, token = lifetime_.token(), generation, url = playlist_url(category),
               options = std::move(options), scheduler = scheduler_] {
    auto list = std::make_shared<const ChannelList>(load_channel_list(url, options));
    // The captured `this` may be used only inside the posted task and after the token check, since
    // the detached thread can outlive the object. The scheduler is held by its own shared pointer
    // for the same reason.
    scheduler->post(0, [this, token, generation, list = std::move(list)] {
      if (token.alive()) hand_over(generation, list);
    });
  }).detach();
}

void KestroApp::hand_over(std::uint64_t generation, std::shared_ptr<const ChannelList> list) {
  // A slow earlier load must not replace the list of the category chosen since.
  if (generation != latest_load_->load()) return;
  model_.set_channels(std::move(list));
  refresh_list();
}

// The rows are rebuilt first, because the list box is then reset to match them. The favourites are
// those of the category now shown in the combo box.
void KestroApp::refresh_list() {
  model_.rebuild(favorites_.find(window_->lang()->currentText().toStdString()));
  window_->listbox()->reset_after_rebuild();
}

void KestroApp::apply_search() {
  // Each search filters channels() afresh rather than the previous result, so shortening the text
  // brings rows back. The result becomes visible through refresh_list().
  model_.set_filtered(filter_channels(model_.channels(), window_->search()->text().toStdString()));
  refresh_list();
}

// ---- favourites ----

void KestroApp::toggle_favorite() {
  const std::string category = window_->lang()->currentText().toStdString();
  const int row = window_->listbox()->selected_row();
  std::optional<std::string> url;
  // The URL is copied into a string of its own, independent of the rows that refresh_list()
  // rebuilds below. Without a valid selected row it stays unset.
  if (row >= 0 && row < model_.row_count()) url = std::string(model_.row(row).url);
  // The qualified name is needed because this method hides the free function of the same name.
  // When that returns false, nothing is written or redrawn.
  if (!kestro::toggle_favorite(favorites_, category, url)) return;
  save_favs();
  refresh_list();
}

void KestroApp::save_favs() { favorites_file_->save(favorites_); }

// ---- playback ----

void KestroApp::on_select(int row) {
  // A negative row stands for no selection and must not start a channel.
  if (row >= 0) playback_.play_index(row);
}

void KestroApp::attach_vlc_safe() {
  try {
    // winId() makes the native window at the frame's current geometry: the layout requests
    // pending since the show or the mode switch run first, so that the engine draws into a window
    // of the final size. processEvents() is re-entrant: clicks, keys and timer tasks queued
    // meanwhile run inside this call, so the video area is read only after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    bind_video();
  } catch (const std::exception& e) {
    config_.print_line(std::string("VLC attach error: ") + e.what());
  }
}

// The reveal's own bind, before any click can start a channel: without the video area's window
// libVLC opens a top-level window of its own for a stream whose first bytes come before the first
// re-attach. Unlike attach_vlc_safe it runs no pending events, any of which could be a click whose
// start would then go out before the bind.
void KestroApp::bind_video_now() {
  try {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    bind_video();
  } catch (const std::exception& e) {
    config_.print_line(std::string("VLC attach error: ") + e.what());
  }
}

void KestroApp::bind_video() {
  QWidget* video = window_->video();
  if (video == nullptr) return;
  engine_.bind_window(static_cast<std::uintptr_t>(video->winId()));
  engine_.set_input_enabled(false);
}

void KestroApp::show_audio_info() {
  show_message(window_.get(), QStringLiteral("Audio Devices"),
               QString::fromStdString(check_audio_devices(engine_)));
}

// ---- view ----

void KestroApp::on_key(const std::string& keysym) {
  // Next and previous go through key_next() and key_previous(), not through the methods behind the
  // panel's buttons.
  switch (key_action(keysym)) {
    case KeyAction::next:
      playback_.key_next();
      break;
    case KeyAction::previous:
      playback_.key_previous();
      break;
    case KeyAction::pause:
      playback_.pause();
      break;
    case KeyAction::fullscreen:
      fullscreen_.toggle_fullscreen();
      break;
    case KeyAction::volume_up:
      playback_.volume_step(VOLUME_STEP);
      break;
    case KeyAction::volume_down:
      playback_.volume_step(-VOLUME_STEP);
      break;
    case KeyAction::mute:
      playback_.toggle_mute();
      break;
    case KeyAction::none:
      break;
  }
}

double KestroApp::slider_value() const { return window_->volume_slider()->value(); }

void KestroApp::show_slider(int value) {
  // Without the blocker, setValue() would emit the slider's signal and run the volume handler
  // again. That handler also reports the change, so it is reported here instead, once the slider
  // holds the value the listeners read.
  const QSignalBlocker block(window_->volume_slider());
  window_->volume_slider()->setValue(value);
  changed(AppChange::volume);
}

void KestroApp::show_volume_label(const std::string& text) {
  window_->volume_label()->setText(QString::fromStdString(text));
}

void KestroApp::show_mute_button(const std::string& text) {
  window_->mute_btn()->setText(QString::fromStdString(text));
}

// ---- shell ----

void KestroApp::show_main() {
  splash_->close();
  window_->show();
  bind_video_now();
  // No widget has the focus, so keys reach only the shortcuts until the user clicks into one.
  window_->setFocus(Qt::OtherFocusReason);
  const std::filesystem::path icon_path = config_.resources.resource(ICON_FILE);
  std::error_code ec;
  if (std::filesystem::exists(icon_path, ec)) {
    try {
      const QIcon icon(QString::fromStdString(icon_path.string()));
      if (icon.isNull() || icon.availableSizes().isEmpty()) {
        throw std::runtime_error("\"" + icon_path.string() + "\" is not a readable icon file");
      }
      window_->setWindowIcon(icon);
    } catch (const std::exception& e) {
      config_.print_line(std::string("Could not set icon: ") + e.what());
    }
  }
  scheduler_->post(REVEAL_ATTACH_DELAY, [this] { attach_vlc_safe(); });
  scheduler_->post(REVEAL_VOLUME_DELAY, [this] { playback_.set_engine_volume(DEFAULT_VOLUME); });
}

void KestroApp::show_about() {
  const QString text = QStringLiteral("KESTRO TV v") + qs(VERSION) + QStringLiteral("\n\n") +
                       QStringLiteral("Application by ") + qs(AUTHOR_NAME) + QLatin1Char('\n') +
                       QStringLiteral("Contact: ") + qs(CONTACT_EMAIL) + QStringLiteral("\n\n") +
                       QStringLiteral("Powered by ") + qs(COMPANY_NAME) + QStringLiteral("\n\n") +
                       QStringLiteral("This software uses publicly available IPTV streams.\n") +
                       QStringLiteral("No content is hosted or redistributed.\n");
  show_message(window_.get(), QStringLiteral("About KESTRO TV"), text);
}

}  // namespace kestro
