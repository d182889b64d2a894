#include "app/kestro_app.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <thread>

#include "app/channel_view.h"
#include "app/constants.h"
#include "app/guard.h"
#include "app/image/qt_image.h"
#include "app/image/splash_geometry.h"
#include "app/key_names.h"
#include "catalogue/sources.h"
#include "playback/audio.h"
#include "view/keys.h"

namespace kestro {

namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

StartupError unreadable_image(const std::filesystem::path& path) {
  return StartupError("cannot open the image \"" + path.string() +
                      "\" (missing or not a readable PNG file)");
}

QImage load_image(const std::filesystem::path& path) {
  QImage image(QString::fromStdString(path.string()));
  if (image.isNull()) throw unreadable_image(path);
  return image;
}

// Wraps a widget in margins that do not collapse with its neighbours'.
void add_row(QVBoxLayout* column, QWidget* widget, int margin_x, int margin_y, bool full_width,
             int stretch = 0) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(margin_x, margin_y, margin_x, margin_y);
  row->setSpacing(0);
  if (full_width) {
    row->addWidget(widget);
  } else {
    row->addWidget(widget, 0, Qt::AlignHCenter);
  }
  column->addLayout(row, stretch);
}

void show_message(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

// The top-level window. Closing it ends the program.
class MainWindow final : public QWidget {
 public:
  MainWindow() {
    setObjectName(QStringLiteral("main"));
    // A click on the picture, a label or the panel's background keeps the focus where it was.
    setFocusPolicy(Qt::NoFocus);
  }
};

// The video area: a native child window that the engine draws into.
class VideoArea final : public QWidget {
 public:
  VideoArea(QWidget* parent, std::function<void()> on_double_click)
      : QWidget(parent), on_double_click_(std::move(on_double_click)) {
    setObjectName(QStringLiteral("video"));
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) on_double_click_();
  }

 private:
  std::function<void()> on_double_click_;
};

KestroApp::KestroApp(Engine& engine, std::shared_ptr<Scheduler> scheduler, AppConfig config,
                     std::unique_ptr<FavoritesFile> favorites_file, Favorites favorites)
    : engine_(engine),
      scheduler_(std::move(scheduler)),
      config_(std::move(config)),
      favorites_file_(std::move(favorites_file)),
      favorites_(std::move(favorites)),
      playback_(engine_, *scheduler_, model_, *this, config_.print_line),
      fullscreen_(*scheduler_, *this, [this] { attach_vlc_safe(); }) {
  // The main window, hidden until the reveal.
  window_ = std::make_unique<MainWindow>();
  window_->setWindowTitle(qs(APP_NAME) + QLatin1Char(' ') + qs(VERSION));
  window_->resize(1200, 700);
  window_->setStyleSheet(
      QStringLiteral("QWidget#main { background: #050505; }"
                     "QFrame#left { background: #0b0b0b; border: 2px solid #00e5ff; }"
                     "QFrame#right { background: black; }"
                     "QFrame#left QPushButton { background: #000; color: #00e5ff; border: none; "
                     "padding: 4px 8px; }"
                     "QFrame#left QLabel { background: #0b0b0b; color: #00e5ff; border: none; }"
                     "QLineEdit#search { background: #000; color: #00e5ff; }"
                     "QListView#listbox { background: #000; color: white; border: none;"
                     " selection-background-color: #00e5ff; outline: 0; }"
                     "QWidget#volume_frame, QWidget#btns { background: #0b0b0b; }"
                     "QFrame#left QSlider { background: #0b0b0b; }"));

  // The start-up audio check.
  scheduler_->post(AUDIO_CHECK_DELAY, [this] { init_audio(engine_, config_.print_line); });

  // The splash.
  create_splash();

  // The panel, its handlers, the video area and its double-click, Escape.
  build_panel();

  // The reveal.
  scheduler_->post(REVEAL_DELAY, [this] { show_main(); });

  // The first playlist load.
  apply_language();
}

// The splash goes before the window that parents it, so that it is never on screen over a window
// being torn down. After the reveal splash_ is null already and this does nothing.
KestroApp::~KestroApp() { delete splash_.data(); }

QWidget* KestroApp::window() const { return window_.get(); }
QWidget* KestroApp::splash() const { return splash_.data(); }
QWidget* KestroApp::video() const { return video_; }

void KestroApp::create_splash() {
  const QRect screen = splash_screen();
  const std::filesystem::path path = config_.resources.resource(SPLASH_FILE);
  std::shared_ptr<SplashPicture> picture = config_.splash;
  const bool early = picture != nullptr && picture->path() == path &&
                     picture->screen_w() == screen.width() &&
                     picture->screen_h() == screen.height();
  if (!early) picture = SplashPicture::prepare(path, screen.width(), screen.height());
  splash_image_ = picture->original();
  if (splash_image_.isNull()) throw unreadable_image(path);
  const SplashGeometry g = picture->geometry();

  auto* splash =
      new QWidget(window_.get(), Qt::Window | Qt::FramelessWindowHint |
                                     Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
  splash->setObjectName(QStringLiteral("splash"));
  splash->setStyleSheet(QStringLiteral("background: #000;"));
  auto* label = new QLabel(splash);
  label->setStyleSheet(QStringLiteral("background: #000;"));
  label->setGeometry(0, 0, g.width, g.height);
  splash->setGeometry(screen.x() + g.x, screen.y() + g.y, g.width, g.height);
  splash_ = splash;
  if (!early || picture->shown_ready()) {
    show_splash(picture->shown());
    return;
  }
  // Start-up goes on; the splash appears once its picture is ready, unless the reveal came first.
  // Its window is made now, so that showing it then is only the mapping.
  splash->winId();
  picture->when_shown(
      [this, alive = std::weak_ptr<void>(alive_), scheduler = scheduler_](const QImage& image) {
        scheduler->post(0, [this, alive, image] {
          if (!alive.expired()) show_splash(image);
        });
      });
}

void KestroApp::show_splash(const QImage& image) {
  if (splash_ == nullptr || image.isNull()) return;
  if (auto* label = splash_->findChild<QLabel*>()) label->setPixmap(QPixmap::fromImage(image));
  splash_->show();
}

void KestroApp::build_panel() {
  auto* outer = new QHBoxLayout(window_.get());
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  left_ = new QFrame;
  left_->setObjectName(QStringLiteral("left"));
  left_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  right_ = new QFrame;
  right_->setObjectName(QStringLiteral("right"));
  right_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  outer->addWidget(left_);
  outer->addWidget(right_, 1);

  auto* right_layout = new QVBoxLayout(right_);
  right_layout->setContentsMargins(0, 0, 0, 0);
  video_ = new VideoArea(right_, [this] {
    guarded("toggle_fullscreen", [this] { fullscreen_.toggle_fullscreen(); });
  });
  right_layout->addWidget(video_);

  auto* column = new QVBoxLayout(left_);
  column->setContentsMargins(2, 2, 2, 2);  // inside the 2-pixel border
  column->setSpacing(0);

  // Logo, exactly 200 x 70.
  logo_image_ = load_image(config_.resources.resource(LOGO_FILE));
  auto* logo = new QLabel;
  logo->setObjectName(QStringLiteral("logo"));
  logo->setPixmap(QPixmap::fromImage(scale_logo(logo_image_)));
  logo->setFixedSize(200, 70);
  add_row(column, logo, 0, 10, false);

  // Title.
  auto* title = new QLabel(qs(APP_NAME));
  title->setObjectName(QStringLiteral("title"));
  title->setFont(QFont(QStringLiteral("Segoe UI"), 18, QFont::Bold));
  add_row(column, title, 0, 0, false);

  // Category chooser.
  lang_ = new QComboBox;
  lang_->setObjectName(QStringLiteral("lang"));
  lang_->setEditable(false);
  for (const std::string& name : category_names()) lang_->addItem(QString::fromStdString(name));
  lang_->setCurrentIndex(0);
  lang_->setMinimumContentsLength(20);
  lang_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  add_row(column, lang_, 10, 5, true);

  // Search field.
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("search"));
  search_->setMinimumWidth(20 * QFontMetrics(search_->font()).averageCharWidth());
  add_row(column, search_, 10, 5, true);

  // Channel list; the state it shows starts empty here, before any handler is connected.
  listbox_ = new ChannelView;
  listbox_->setObjectName(QStringLiteral("listbox"));
  listbox_->setFont(QFont(QStringLiteral("Segoe UI"), 11));
  listbox_->setModel(&model_);
  add_row(column, listbox_, 10, 10, true, 1);

  QObject::connect(lang_, &QComboBox::activated, this, [this](int) {
    guarded("apply_language", [this] {
      listbox_->clear_selected();
      apply_language();
    });
  });
  search_->installEventFilter(this);
  QObject::connect(search_, &QLineEdit::selectionChanged, this, [this] {
    // Selecting text in the field takes the selection away from the list.
    if (search_->hasSelectedText()) listbox_->clear_selected();
  });
  QObject::connect(listbox_, &ChannelView::row_selected, this,
                   [this](int row) { guarded("on_select", [this, row] { on_select(row); }); });

  // Volume label, slider and mute button; the playback buttons; the other buttons.
  add_row(column, build_volume_area(), 10, 10, true);
  add_row(column, build_transport_row(), 0, 6, false);
  add_row(column,
          add_button(QStringLiteral("⭐ Favorite"), &KestroApp::toggle_favorite, "toggle_favorite"),
          0, 4, false);
  auto* fullscreen_button = new QPushButton(QStringLiteral("🖥 Fullscreen"));
  QObject::connect(fullscreen_button, &QPushButton::clicked, this, [this] {
    guarded("toggle_fullscreen", [this] { fullscreen_.toggle_fullscreen(); });
  });
  add_row(column, fullscreen_button, 0, 4, false);
  add_row(
      column,
      add_button(QStringLiteral("🔊 Audio Info"), &KestroApp::show_audio_info, "show_audio_info"), 0,
      4, false);
  add_row(column, add_button(QStringLiteral("ℹ About"), &KestroApp::show_about, "show_about"), 0, 4,
          false);

  // Only the search field and the list take the focus and keys of their own; the buttons, the
  // slider and the chooser act on the pointer alone, so a click never leaves them holding keys.
  for (QWidget* child : left_->findChildren<QWidget*>()) {
    if (child != search_ && child != listbox_) child->setFocusPolicy(Qt::NoFocus);
  }

  // Pointer motion anywhere in the window reaches show_controls through the application hook.
  window_->setMouseTracking(true);
  for (QWidget* child : window_->findChildren<QWidget*>()) child->setMouseTracking(true);
}

QPushButton* KestroApp::add_button(const QString& text, void (KestroApp::*handler)(),
                                   const char* where) {
  auto* button = new QPushButton(text);
  button->setFlat(true);
  QObject::connect(button, &QPushButton::clicked, this, [this, handler, where] {
    guarded(where, [this, handler] { (this->*handler)(); });
  });
  return button;
}

QWidget* KestroApp::build_volume_area() {
  // Fusion, Qt's own style, so that the panel's look (the slider's above all) does not depend on
  // the platform's style. setStyle is process-wide: every widget and message box of the program
  // gets it, not only this area; it sits here because this is where the styled widgets are first
  // made, before the slider below.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("volume_frame"));
  frame->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  volume_label_ = new QLabel;
  volume_label_->setObjectName(QStringLiteral("volume_label"));
  volume_label_->setFont(QFont(QStringLiteral("Segoe UI"), 10, QFont::Bold));
  volume_label_->setAlignment(Qt::AlignCenter);
  add_row(column, volume_label_, 0, 0, false);

  volume_slider_ = new QSlider(Qt::Horizontal);
  volume_slider_->setObjectName(QStringLiteral("volume_slider"));
  volume_slider_->setRange(0, 100);
  add_row(column, volume_slider_, 0, 5, true);

  mute_btn_ = new QPushButton(qs(MUTE_TEXT));
  mute_btn_->setObjectName(QStringLiteral("mute_btn"));
  mute_btn_->setFlat(true);
  mute_btn_->setFont(QFont(QStringLiteral("Segoe UI"), 9));
  add_row(column, mute_btn_, 0, 5, true);

  // Setting the initial value runs the change handler: engine 75, label "🔊 75%".
  playback_.move_slider(DEFAULT_VOLUME);
  QObject::connect(volume_slider_, &QSlider::valueChanged, this, [this](int value) {
    guarded("on_volume_change", [this, value] { playback_.on_volume_change(value); });
    changed(AppChange::volume);
  });
  QObject::connect(mute_btn_, &QPushButton::clicked, this,
                   [this] { guarded("toggle_mute", [this] { playback_.toggle_mute(); }); });
  return frame;
}

QWidget* KestroApp::build_transport_row() {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("btns"));
  row->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);  // a margin of 2 on both sides of each button
  const std::array<std::pair<QString, void (PlaybackController::*)()>, 3> buttons{{
      {QStringLiteral("⏮"), &PlaybackController::previous},
      {QStringLiteral("⏯"), &PlaybackController::pause},
      {QStringLiteral("⏭"), &PlaybackController::next},
  }};
  for (const auto& [text, action] : buttons) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    QObject::connect(button, &QPushButton::clicked, this, [this, action = action] {
      guarded("transport", [this, action] { (playback_.*action)(); });
    });
    layout->addWidget(button);
  }
  layout->setContentsMargins(2, 0, 2, 0);
  return row;
}

bool KestroApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyRelease) {
    guarded("apply_search", [this] { apply_search(); });
  }
  return false;
}

void KestroApp::on_window_event(QObject* receiver, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(receiver);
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
  const std::string category = lang_->currentText().toStdString();
  const std::uint64_t generation = ++load_generation_;
  latest_load_->store(generation);
  DownloadOptions options = config_.download;
  options.cancelled = [latest = latest_load_, generation] { return latest->load() != generation; };
  // The result reaches this object only while it exists (tests create and destroy several).
  std::weak_ptr<void> alive = alive_;
  std::thread([this, alive, generation, url = playlist_url(category), options = std::move(options),
               scheduler = scheduler_] {
    auto list = std::make_shared<const ChannelList>(load_channel_list(url, options));
    scheduler->post(0, [this, alive, generation, list = std::move(list)] {
      if (!alive.expired()) hand_over(generation, list);
    });
  }).detach();
}

void KestroApp::hand_over(std::uint64_t generation, std::shared_ptr<const ChannelList> list) {
  // A slow earlier load must not replace the list of the category chosen since.
  if (generation != load_generation_) return;
  model_.set_channels(std::move(list));
  refresh_list();
}

void KestroApp::refresh_list() {
  model_.rebuild(favorites_.find(lang_->currentText().toStdString()));
  listbox_->reset_after_rebuild();
}

void KestroApp::apply_search() {
  model_.set_filtered(filter_channels(model_.channels(), search_->text().toStdString()));
  refresh_list();
}

// ---- favourites ----

void KestroApp::toggle_favorite() {
  const std::string category = lang_->currentText().toStdString();
  const int row = listbox_->selected_row();
  std::optional<std::string> url;
  if (row >= 0 && row < model_.row_count()) url = std::string(model_.row(row).url);
  if (!kestro::toggle_favorite(favorites_, category, url)) return;
  save_favs();
  refresh_list();
}

void KestroApp::save_favs() { favorites_file_->save(favorites_); }

// ---- playback ----

void KestroApp::on_select(int row) {
  if (row >= 0) playback_.play_index(row);
}

void KestroApp::attach_vlc_safe() {
  try {
    // winId() makes the native window at the frame's current geometry: the layout requests
    // pending since the show or the mode switch run first, so that the engine draws into a window
    // of the final size. processEvents() is re-entrant: clicks, keys and timer tasks queued
    // meanwhile run inside this call, so video_ is read again after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    if (video_ == nullptr) return;
    engine_.bind_window(static_cast<std::uintptr_t>(video_->winId()));
    engine_.set_input_enabled(false);
  } catch (const std::exception& e) {
    config_.print_line(std::string("VLC attach error: ") + e.what());
  }
}

void KestroApp::show_audio_info() {
  show_message(window_.get(), QStringLiteral("Audio Devices"),
               QString::fromStdString(check_audio_devices(engine_)));
}

// ---- view ----

void KestroApp::on_key(const std::string& keysym) {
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

void KestroApp::set_window_fullscreen(bool on) {
  Qt::WindowStates state = window_->windowState();
  window_->setWindowState(on ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
  changed(AppChange::mode);
}

bool KestroApp::panel_placed() const { return !left_->isHidden(); }
void KestroApp::place_panel(bool placed) {
  if (!placed) panel_focus_.before_hide(left_, window_.get());
  left_->setVisible(placed);
  if (placed) panel_focus_.after_show(window_.get());
}

void KestroApp::set_pointer_hidden(bool hidden) {
  if (hidden) {
    window_->setCursor(Qt::BlankCursor);
  } else {
    window_->unsetCursor();
  }
}

double KestroApp::slider_value() const { return volume_slider_->value(); }

void KestroApp::show_slider(int value) {
  const QSignalBlocker block(volume_slider_);
  volume_slider_->setValue(value);
  changed(AppChange::volume);
}

void KestroApp::show_volume_label(const std::string& text) {
  volume_label_->setText(QString::fromStdString(text));
}

void KestroApp::show_mute_button(const std::string& text) {
  mute_btn_->setText(QString::fromStdString(text));
}

// ---- shell ----

void KestroApp::show_main() {
  // delete, not deleteLater: the splash must be off screen before the main window shows, in this
  // same turn of the loop.
  delete splash_.data();
  window_->show();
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
