#pragma once
// The main window as the widget tests drive it: a fresh program in a temporary resource
// directory, with a fake engine and a clock the test steps.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/guarded_application.h"
#include "app/kestro_app.h"
#include "shell/constants.h"
#include "support/fake_engine.h"
#include "support/manual_scheduler.h"
#include "support/test_support.h"
#include "widgets/channel_view.h"
#include "widgets/splash_picture.h"

namespace kestro {

namespace fs = std::filesystem;

using testing::read_file;

// A key press as the offscreen platform delivers it: with no native key, so that on_key sees the
// name the Qt key table gives it.
inline void press(QWidget* target, int qt_key, const QString& text = {},
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent down(QEvent::KeyPress, qt_key, modifiers, text);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, qt_key, modifiers, text);
  QApplication::sendEvent(target, &up);
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"logo.png", "splash.png", "icon.ico"}) {
      fs::copy_file(fs::path(KESTRO_RESOURCES) / name, dir_ / name);
    }
    start();
  }
  void TearDown() override { app_.reset(); }

  void start(std::shared_ptr<SplashPicture> splash = nullptr) {
    app_.reset();
    clock_ = std::make_shared<testing::ManualScheduler>();
    auto file = std::make_unique<FavoritesFile>(dir_ / "favorites.json");
    Favorites favorites = file->load();
    AppConfig config{{dir_, ResourceKind::working_dir, dir_ / "favorites.json", false, {}},
                     [this](const std::string& line) { printed_.push_back(line); },
                     {},
                     std::move(splash)};
    app_ = std::make_unique<KestroApp>(engine_, clock_, std::move(config), std::move(file),
                                       std::move(favorites));
    auto* application = static_cast<GuardedApplication*>(QCoreApplication::instance());
    application->set_after_event_hook(
        [this](QObject* receiver, QEvent* event) { app_->on_window_event(receiver, event); });
    settle_first_load();
  }

  // The first load goes to a closed port and fails at once; its empty result is applied here so
  // that it cannot replace a list a test hands over later.
  void settle_first_load() {
    const std::size_t startup_posts = 2;  // the audio check and the reveal
    for (int i = 0; i < 500 && clock_->delays().size() <= startup_posts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(clock_->delays().size(), startup_posts) << "the first load never finished";
    clock_->advance(0);
  }

  // A playlist arriving from the latest load.
  void arrive(std::vector<Channel> channels) {
    app_->hand_over(app_->load_generation(),
                    std::make_shared<const ChannelList>(make_channel_list(std::move(channels))));
  }
  static std::vector<Channel> numbered(int n) {
    std::vector<Channel> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(
          {"Channel " + std::to_string(i), "http://127.0.0.1/" + std::to_string(i), "", ""});
    }
    return out;
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int i = 0; i < app_->model().row_count(); ++i) out.push_back(app_->model().row_text(i));
    return out;
  }
  int plays() const {
    int n = 0;
    for (const auto& c : engine_.calls) n += c == "play";
    return n;
  }
  void click_row(int row) {
    ChannelView* list = app_->window()->listbox();
    const QRect rect = list->visualRect(app_->model().index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }
  void reveal() {
    clock_->advance(REVEAL_DELAY);
    QApplication::processEvents();
  }

  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  testing::FakeEngine engine_;
  std::shared_ptr<testing::ManualScheduler> clock_;
  std::vector<std::string> printed_;
  std::unique_ptr<KestroApp> app_;
};

// Runs `open` and hands back the text of the information box it opened, dismissing it.
inline std::pair<QString, QString> capture_box(const std::function<void()>& open) {
  QString title;
  QString text;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    title = box->windowTitle();
    text = box->text();
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    box->accept();
  });
  open();
  return {title, text};
}

}  // namespace kestro
