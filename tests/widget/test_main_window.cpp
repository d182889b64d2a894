// The main window as a person uses it, on the offscreen platform, with a fake engine and a clock
// the test steps. Each test says what must hold.

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "app/channel_view.h"
#include "app/constants.h"
#include "app/image/qt_image.h"
#include "app/kestro_app.h"
#include "app/kestro_application.h"
#include "app/splash_picture.h"
#include "catalogue/sources.h"
#include "support/fake_engine.h"
#include "support/manual_scheduler.h"
#include "support/test_support.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// A key press as the X server would deliver it: with its keysym, so that on_key sees the name.
void press(QWidget* target, int qt_key, std::uint32_t keysym, const QString& text = {}) {
  // The keysym goes in as the native virtual key, next to the Qt key code. sendEvent returns after
  // the handlers have run, so a test can check the effect on its next line without turning the
  // event loop.
  QKeyEvent down(QEvent::KeyPress, qt_key, Qt::NoModifier, 0, keysym, 0, text);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, qt_key, Qt::NoModifier, 0, keysym, 0, text);
  QApplication::sendEvent(target, &up);
}

// Builds a whole app for each test over a private directory, a recording engine and a clock that
// moves when told to. Tests feed it playlists through arrive(), step clock_ to make timed work
// happen, and read results from the widgets, the model and engine_.calls. start() can be called
// again inside a test to imitate a restart on the same directory.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"logo.png", "splash.png", "icon.ico"}) {
      fs::copy_file(fs::path(KESTRO_RESOURCES) / name, dir_ / name);
    }
    // The resources must be in dir_ before this, since the app is given that directory as its own.
    start();
  }
  void TearDown() override { app_.reset(); }

  void start(std::shared_ptr<SplashPicture> splash = nullptr) {
    // On a restart the old app goes before the new clock and favourites are made, so two apps
    // never share the directory. On the first call app_ is empty and this does nothing.
    app_.reset();
    clock_ = std::make_shared<testing::ManualScheduler>();
    // The favourites are read while this function still owns the file object; both are then moved
    // into the app, so load() has to come first.
    auto file = std::make_unique<FavoritesFile>(dir_ / "favorites.json");
    Favorites favorites = file->load();
    AppConfig config{{dir_, false},
                     [this](const std::string& line) { printed_.push_back(line); },
                     {},
                     std::move(splash)};
    app_ = std::make_unique<KestroApp>(engine_, clock_, std::move(config), std::move(file),
                                       std::move(favorites));
    auto* application = static_cast<KestroApplication*>(QCoreApplication::instance());
    // The hook looks up app_ when an event arrives instead of keeping a pointer to one app, so
    // after a restart events go to the new one.
    application->set_after_event_hook(
        [this](QObject* receiver, QEvent* event) { app_->on_window_event(receiver, event); });
    settle_first_load();
  }

  // The first load goes to a closed port and fails at once; its empty result is applied here so
  // that it cannot replace a list a test hands over later.
  void settle_first_load() {
    // These two posts are already waiting when the app is built, so a count of three or more means
    // the load's worker has posted its result as well.
    const std::size_t startup_posts = 2;  // the audio check and the reveal
    // The load runs in real time on another thread, which the manual clock cannot hurry, so this
    // sleeps for real: at most 500 rounds of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && clock_->delays().size() <= startup_posts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A fatal failure here leaves just this helper. Reached from SetUp, it makes the framework
    // skip the test body; reached from a start() inside a test, the test goes on.
    ASSERT_GT(clock_->delays().size(), startup_posts) << "the first load never finished";
    // Advancing by 0 runs what is already due and leaves the time where it is, so the audio check
    // and the reveal still have their full delays ahead of them.
    clock_->advance(0);
  }

  // A playlist arriving from the latest load.
  void arrive(std::vector<Channel> channels) {
    // Tagging the list with the current generation is what gets it accepted; an older number would
    // be dropped. It is applied during the call, so rows() can be read straight afterwards.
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
    // The comparison adds 1 for a match and 0 otherwise. A test that clears engine_.calls restarts
    // this count too.
    for (const auto& c : engine_.calls) n += c == "play";
    return n;
  }
  void click_row(int row) {
    ChannelView* list = app_->listbox();
    // visualRect is in viewport coordinates, so the click has to go to the viewport and not to the
    // list itself. A row that has not been laid out yet has no valid rectangle to click.
    const QRect rect = list->visualRect(app_->model().index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }
  void reveal() {
    // This also runs the audio check, which is due earlier. The events processed next let the
    // newly shown window settle its layout before a test clicks in it.
    clock_->advance(REVEAL_DELAY);
    QApplication::processEvents();
  }

  // The order of these members matters. dir_ is initialised from temp_, and members are destroyed
  // in reverse, so app_ would go before the clock, the engine and the printed lines it uses.
  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  testing::FakeEngine engine_;
  std::shared_ptr<testing::ManualScheduler> clock_;
  std::vector<std::string> printed_;
  std::unique_ptr<KestroApp> app_;
};

TEST_F(MainWindowTest, StaysHiddenBehindTheSplashFor2000msThenShowsWithoutFocusedWidget) {
  QWidget* window = app_->window();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KESTRO TV 1.0.2"));
  EXPECT_EQ(window->size(), QSize(1200, 700));
  ASSERT_NE(app_->splash(), nullptr);
  EXPECT_TRUE(app_->splash()->isVisible());
  EXPECT_TRUE(app_->splash()->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(app_->splash()->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
  EXPECT_EQ(app_->splash()->parentWidget(), window) << "owned by the main window";

  // Stops one millisecond short of the reveal; the later advance(1) lands exactly on it, which
  // pins the delay from both sides.
  clock_->advance(REVEAL_DELAY - 1);
  EXPECT_FALSE(window->isVisible());
  // A playlist that arrives before the reveal is listed when the window shows.
  arrive(numbered(3));
  clock_->advance(1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(app_->splash(), nullptr) << "the reveal destroys the splash";
  EXPECT_EQ(app_->model().row_count(), 3);
  QWidget* focus = QApplication::focusWidget();
  EXPECT_TRUE(focus == nullptr || focus == window) << "no widget is given the focus";
  EXPECT_FALSE(window->windowIcon().isNull()) << "icon.ico is present";
}

// The picture main() starts making before the window exists: the splash waits, placed but hidden,
// until the picture is scaled, then shows it exactly as a splash made in place would.
TEST_F(MainWindowTest, EarlySplashPictureShowsOnceScaled) {
  // The picture is prepared for the same screen rectangle the app places its splash on, so the
  // geometry can be compared exactly below.
  const QRect screen = splash_screen();
  auto picture = SplashPicture::prepare(dir_ / "splash.png", screen.width(), screen.height());
  // Replaces the app made by SetUp, which had no prepared picture. The test keeps its own
  // reference to the picture in order to read its geometry afterwards.
  start(picture);
  const SplashGeometry g = picture->geometry();
  ASSERT_TRUE(g.scaled) << "the offscreen screen is smaller than the picture";
  QWidget* splash = app_->splash();
  ASSERT_NE(splash, nullptr);
  // The scaling needs real time, hence the sleep, while advance(0) delivers its result without
  // bringing the reveal nearer; the reveal would destroy the splash this pointer refers to. Gives
  // up after about 10 seconds.
  for (int i = 0; i < 1000 && !splash->isVisible(); ++i) {
    clock_->advance(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(splash->isVisible());
  // The picture's x and y are offsets within the screen, so the screen's own origin is added to
  // get the global position.
  EXPECT_EQ(splash->geometry(), QRect(screen.x() + g.x, screen.y() + g.y, g.width, g.height));
  const auto* label = splash->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  // The expected image is scaled afresh from the file. Both sides are converted to one pixel
  // format because the pixmap may hold another, and images of different formats do not compare
  // equal.
  const QImage expected = scale_splash(
      QImage(QString::fromStdString((dir_ / "splash.png").string())), g.width, g.height);
  EXPECT_EQ(label->pixmap().toImage().convertToFormat(QImage::Format_RGBA8888),
            expected.convertToFormat(QImage::Format_RGBA8888));
}

// Rows past the first screens are laid out in the event loop's later passes: the top shows at
// once, and the last row is reachable soon after.
TEST_F(MainWindowTest, LongListShowsItsTopAndReachesItsEnd) {
  reveal();
  arrive(numbered(20000));
  ChannelView* list = app_->listbox();
  QApplication::processEvents();
  // A point two pixels in from the corner falls inside whichever row is at the top, so this reads
  // the scroll position as a row number.
  EXPECT_EQ(list->indexAt(QPoint(2, 2)).row(), 0);
  EXPECT_EQ(list->selected_row(), -1);
  const QModelIndex last = app_->model().index(19999, 0);
  // Row 19999 gets a valid rectangle once the batched layout has reached it. Scrolling to the
  // bottom before that would stop at the last row laid out so far.
  for (int i = 0; i < 1000 && !list->visualRect(last).isValid(); ++i) QApplication::processEvents();
  list->scrollToBottom();
  QApplication::processEvents();
  EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(last)));
  // A redraw brings it back to the top.
  app_->refresh_list();
  QApplication::processEvents();
  EXPECT_EQ(list->indexAt(QPoint(2, 2)).row(), 0);
}

TEST_F(MainWindowTest, EngineVolumeIsSet75ThreeTimesDuringStartUpWhateverTheSliderSays) {
  // Picks out the volume calls by prefix, so other engine calls made during start-up do not
  // disturb the counts.
  auto volume_sets = [&] {
    std::vector<std::string> out;
    for (const auto& c : engine_.calls) {
      if (c.rfind("set_volume", 0) == 0) out.push_back(c);
    }
    return out;
  };
  EXPECT_EQ(volume_sets(), std::vector<std::string>{"set_volume 75"})
      << "the slider's initial value";
  EXPECT_EQ(app_->volume_label()->text(), QStringLiteral("🔊 75%"));
  clock_->advance(AUDIO_CHECK_DELAY);
  EXPECT_EQ(volume_sets().size(), 2u) << "the audio check";
  // Advances by the remainder, so the clock stands at exactly REVEAL_DELAY and the follow-up
  // volume timer started by the reveal counts from here.
  clock_->advance(REVEAL_DELAY - AUDIO_CHECK_DELAY);
  ASSERT_TRUE(app_->window()->isVisible());
  app_->volume_slider()->setValue(30);  // the user moves the slider before the 500 ms
  clock_->advance(REVEAL_VOLUME_DELAY);
  // The last call is checked rather than the count, because moving the slider may add calls of its
  // own in between. The engine ends at 75 while the slider stays at 30.
  EXPECT_EQ(volume_sets().back(), "set_volume 75");
  EXPECT_EQ(app_->volume_slider()->value(), 30) << "only the engine is set";
}

TEST_F(MainWindowTest, ControlPanelHoldsItsWidgetsInOrder) {
  // Top to bottom, by their position in the panel.
  std::vector<std::pair<int, QString>> found;
  // Shown directly, without stepping the clock, because the widgets have no final positions until
  // the layout has run.
  app_->window()->show();
  QApplication::processEvents();
  // The search is recursive and also finds inner parts such as viewports and scroll bars. Those
  // match none of the cases below, keep an empty name and are skipped.
  for (QWidget* w : app_->left()->findChildren<QWidget*>()) {
    QString what;
    if (auto* b = qobject_cast<QPushButton*>(w)) what = b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
      what = l->pixmap().isNull() ? l->text() : QStringLiteral("[logo]");
    if (qobject_cast<QComboBox*>(w)) what = QStringLiteral("[lang]");
    if (qobject_cast<QLineEdit*>(w)) what = QStringLiteral("[search]");
    if (qobject_cast<ChannelView*>(w)) what = QStringLiteral("[listbox]");
    if (qobject_cast<QSlider*>(w)) what = QStringLiteral("[slider]");
    if (what.isEmpty()) continue;
    const QPoint at = w->mapTo(app_->left(), QPoint(0, 0));
    // Packs the position into one sortable number, top to bottom and then left to right: y 500 and
    // x 40 give 5000040. This holds while x stays below 10000, and it puts the three transport
    // buttons, which share a row, in order.
    found.emplace_back(at.y() * 10000 + at.x(), what);
  }
  std::sort(found.begin(), found.end());
  QStringList order;
  for (const auto& [pos, what] : found) order << what;
  EXPECT_EQ(order.join(QLatin1Char('|')),
            QStringLiteral("[logo]|KESTRO TV|[lang]|[search]|[listbox]|🔊 75%|[slider]|🔇 Mute|"
                           "⏮|⏯|⏭|⭐ Favorite|🖥 Fullscreen|🔊 Audio Info|ℹ About"));

  QLabel* logo = app_->left()->findChild<QLabel*>(QStringLiteral("logo"));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->pixmap().size(), QSize(200, 70));
  EXPECT_EQ(app_->left()->width(), app_->left()->sizeHint().width())
      << "the panel is as wide as its contents";
  EXPECT_LT(app_->left()->width(), 320);

  QComboBox* lang = app_->lang();
  ASSERT_EQ(lang->count(), 16);
  EXPECT_EQ(lang->currentText(), QStringLiteral("All Indian Channels"));
  const std::vector<std::string> names = category_names();
  for (int i = 0; i < lang->count(); ++i)
    EXPECT_EQ(lang->itemText(i).toStdString(), names[static_cast<std::size_t>(i)]);
  EXPECT_EQ(lang->itemText(1), QStringLiteral("Hindi"));
  EXPECT_EQ(lang->itemText(15), QStringLiteral("English"));
  EXPECT_EQ(app_->volume_slider()->value(), 75);
}

// Runs `open` and hands back the text of the information box it opened, dismissing it.
std::pair<QString, QString> capture_box(const std::function<void()>& open) {
  QString title;
  QString text;
  // Queued before open() is called, because open() blocks in the box's own event loop. That loop
  // fires the timer, which finds the box as the active modal widget and accepts it, letting open()
  // return.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // With no box open, both strings stay empty and the caller's comparisons fail.
    if (box == nullptr) return;
    title = box->windowTitle();
    text = box->text();
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    box->accept();
  });
  open();
  return {title, text};
}

TEST_F(MainWindowTest, AboutBoxHasItsTenLinesAsPlainText) {
  const auto [title, text] = capture_box([&] { app_->show_about(); });
  EXPECT_EQ(title, QStringLiteral("About KESTRO TV"));
  const QStringList lines = text.split(QLatin1Char('\n'));
  // Nine newlines give ten pieces. The last is empty because the text ends with a newline, and the
  // check is fatal because the lines are indexed below.
  ASSERT_EQ(lines.size(), 10) << text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("KESTRO TV v1.0.2"));
  EXPECT_EQ(lines[1], QString());
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Application by ")));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Contact: ")));
  EXPECT_TRUE(lines[5].startsWith(QStringLiteral("Powered by ")));
  EXPECT_EQ(lines[7], QStringLiteral("This software uses publicly available IPTV streams."));
  EXPECT_EQ(lines[8], QStringLiteral("No content is hosted or redistributed."));
  EXPECT_EQ(lines[9], QString());
}

TEST_F(MainWindowTest, AudioInfoBoxShowsTheDevicesInEngineOrder) {
  // The middle device has no name and must appear as "Unknown device". Speakers before HDMI is not
  // alphabetical, so a sorted list would fail.
  engine_.devices = std::vector<AudioDevice>{{"Speakers"}, {std::nullopt}, {"HDMI"}};
  const auto [title, text] = capture_box([&] { app_->show_audio_info(); });
  EXPECT_EQ(title, QStringLiteral("Audio Devices"));
  EXPECT_EQ(text, QStringLiteral("✓ Audio devices found:\n\nSpeakers\nUnknown device\nHDMI"));
}

TEST_F(MainWindowTest, SearchNarrowsOnKeyReleaseAndANewListShowsEverything) {
  // Each row tests one thing: capitals in a name against lower-case typing, a letter whose lower
  // case is two code points, and a URL containing "news" that must not count as a match.
  arrive({{"Star Sports", "http://127.0.0.1/a", "", ""},
          {"DD NEWS", "http://127.0.0.1/b", "", ""},
          {"İstanbul", "http://127.0.0.1/news", "", ""}});
  QLineEdit* search = app_->search();
  search->setFocus();
  // keyClicks sends a press and a release for each letter, so the list is filtered four times,
  // ending with "news".
  QTest::keyClicks(search, QStringLiteral("news"));
  EXPECT_EQ(rows(), std::vector<std::string>{"DD NEWS"})
      << "lower-cased both sides; URLs not searched";

  search->setText(QStringLiteral("i̇st"));  // i + combining dot: what İ lower-cases to
  // setText produces no key event, so a release of a harmless key is sent to make the filter run.
  QTest::keyRelease(search, Qt::Key_Shift);
  EXPECT_EQ(rows(), std::vector<std::string>{"İstanbul"});

  // A key release that changes nothing refilters and clears the selection all the same.
  search->setText(QString());
  QTest::keyRelease(search, Qt::Key_Shift);
  click_row(1);
  ASSERT_EQ(app_->listbox()->selected_row(), 1);
  QTest::keyRelease(search, Qt::Key_Left);
  EXPECT_EQ(app_->listbox()->selected_row(), -1);

  search->setText(QStringLiteral("zzz"));
  QTest::keyRelease(search, Qt::Key_Z);
  EXPECT_TRUE(rows().empty());
  arrive(numbered(4));
  EXPECT_EQ(rows().size(), 4u) << "a new list is shown whole, whatever the field holds";
}

TEST_F(MainWindowTest, OnlyTheLatestLoadIsApplied) {
  const std::uint64_t first = app_->load_generation();
  app_->lang()->setCurrentIndex(1);
  // Raises the load generation, so a result tagged with the first number is stale from here on.
  app_->apply_language();
  const std::uint64_t second = app_->load_generation();
  ASSERT_GT(second, first);
  // The results come in the wrong order on purpose, with different sizes: 2 rows from the newer
  // load, then 9 from the older. A count of 2 shows that the late one did not replace the list.
  app_->hand_over(second, std::make_shared<const ChannelList>(make_channel_list(numbered(2))));
  app_->hand_over(first, std::make_shared<const ChannelList>(make_channel_list(numbered(9))));
  EXPECT_EQ(app_->model().row_count(), 2) << "the slower earlier load is dropped";
}

TEST_F(MainWindowTest, EveryClickStartsTheRowAfreshAndRedrawsClearTheSelection) {
  arrive(numbered(5));
  reveal();
  click_row(2);
  EXPECT_EQ(app_->playback().current_index(), 2);
  // Clicking a selected row does not change the selection, so starting playback on selection
  // changes alone would leave the play count at 1.
  click_row(2);
  EXPECT_EQ(plays(), 2) << "the row already selected starts again";
  EXPECT_EQ(engine_.last_location, "http://127.0.0.1/2");
  // The buttons change channel without moving the highlight.
  app_->playback().next();
  EXPECT_EQ(app_->listbox()->selected_row(), 2);
  EXPECT_EQ(app_->playback().current_index(), 3);
  app_->refresh_list();
  EXPECT_EQ(app_->listbox()->selected_row(), -1);
  // Qt keeps the active row apart from the selection: after a redraw row 0 is where the keyboard
  // continues from, though no row is highlighted.
  EXPECT_EQ(app_->listbox()->currentIndex().row(), 0) << "first row active after a redraw";
  EXPECT_EQ(app_->playback().current_index(), 3) << "redraws never touch current_index";
}

TEST_F(MainWindowTest, DownInTheListMovesTheHighlightThenActsAsShortcut) {
  arrive(numbered(10));
  reveal();
  click_row(3);
  ASSERT_TRUE(app_->listbox()->hasFocus());
  // One press has two effects. The list moves from row 3 to row 4, which starts row 4, and then
  // the shortcut steps playback on to row 5.
  press(app_->listbox(), Qt::Key_Down, XKB_KEY_Down);
  EXPECT_EQ(app_->listbox()->selected_row(), 4);
  EXPECT_EQ(app_->playback().current_index(), 5) << "row 4 started, then Down started row 5";
  // Space reselects the active row, starting it afresh, and then pauses that stream.
  engine_.calls.clear();
  // The list's active row is still 4 while playback is at 5, so Space goes back to URL 4 before
  // pausing. The calls were cleared first so that the comparison holds just this press.
  press(app_->listbox(), Qt::Key_Space, XKB_KEY_space, QStringLiteral(" "));
  EXPECT_EQ(engine_.calls,
            (std::vector<std::string>{"set_media http://127.0.0.1/4", "play", "pause"}));
}

TEST_F(MainWindowTest, KeysTypedInTheSearchFieldAreEnteredAndAct) {
  arrive(numbered(3));
  reveal();
  app_->search()->setFocus();
  engine_.calls.clear();
  // The field receives the letter as text and the shortcut still fires, so typing "m" also mutes.
  press(app_->search(), Qt::Key_M, XKB_KEY_m, QStringLiteral("m"));
  EXPECT_EQ(app_->search()->text(), QStringLiteral("m"));
  EXPECT_EQ(app_->mute_btn()->text(), QStringLiteral("🔈 Unmute"));
  press(app_->search(), Qt::Key_Space, XKB_KEY_space, QStringLiteral(" "));
  EXPECT_EQ(app_->search()->text(), QStringLiteral("m "));
  EXPECT_EQ(engine_.calls.back(), "pause");
}

TEST_F(MainWindowTest, ShortcutsWithNoFocusedWidget) {
  arrive(numbered(3));
  reveal();
  QWidget* window = app_->window();
  // Differs from the slider's 75 to show where a step starts: 73 + 5 is 78, whereas stepping from
  // the slider would give 80.
  engine_.volume_answer = 73;
  press(window, Qt::Key_Plus, XKB_KEY_KP_Add);
  EXPECT_EQ(app_->volume_slider()->value(), 78);
  // The equals and underscore keys count as plus and minus, so neither needs a particular Shift
  // state: 78 goes to 83 and back to 78.
  press(window, Qt::Key_Equal, XKB_KEY_equal, QStringLiteral("="));
  EXPECT_EQ(app_->volume_slider()->value(), 83);
  press(window, Qt::Key_Underscore, XKB_KEY_underscore, QStringLiteral("_"));
  EXPECT_EQ(app_->volume_slider()->value(), 78);
  // With nothing started yet, the first step right lands on row 0. The three that follow reach 1,
  // then 2, and then stay at 2.
  press(window, Qt::Key_Right, XKB_KEY_Right);
  EXPECT_EQ(app_->playback().current_index(), 0);
  press(window, Qt::Key_Right, XKB_KEY_Right);
  press(window, Qt::Key_Right, XKB_KEY_Right);
  press(window, Qt::Key_Right, XKB_KEY_Right);
  EXPECT_EQ(app_->playback().current_index(), 2) << "clamped at the last row";
  EXPECT_EQ(app_->listbox()->selected_row(), -1) << "the highlight stays where it was";
  press(window, Qt::Key_F11, XKB_KEY_F11);
  EXPECT_TRUE(app_->fullscreen().is_fullscreen());
  press(window, Qt::Key_Escape, XKB_KEY_Escape);
  EXPECT_FALSE(app_->fullscreen().is_fullscreen());
}

TEST_F(MainWindowTest, DoubleClickSwitchesModesOnlyOverTheVideo) {
  reveal();
  QTest::mouseDClick(app_->left(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_FALSE(app_->fullscreen().is_fullscreen());
  QTest::mouseDClick(app_->video(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  EXPECT_TRUE(app_->fullscreen().is_fullscreen());
  clock_->advance(AUTO_HIDE_DELAY);
  EXPECT_TRUE(app_->left()->isHidden());
  EXPECT_EQ(app_->window()->cursor().shape(), Qt::BlankCursor);
  // The point differs from the one double-clicked, so this is real motion, and it is sent to the
  // video because the hidden panel cannot receive it.
  QTest::mouseMove(app_->video(), QPoint(60, 60));
  EXPECT_FALSE(app_->left()->isHidden()) << "motion over the picture brings the panel back";
  QTest::mouseDClick(app_->video(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  EXPECT_FALSE(app_->fullscreen().is_fullscreen());
}

TEST_F(MainWindowTest, FavouriteStarsFollowTheCategoryAndSurviveARestart) {
  arrive({{"A", "http://127.0.0.1/a", "", ""}, {"B", "http://127.0.0.1/b", "", ""}});
  reveal();
  QPushButton* star = nullptr;
  // The button is found by its label among the panel's children.
  for (auto* b : app_->left()->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("⭐ Favorite")) star = b;
  }
  ASSERT_NE(star, nullptr);
  const fs::path file = dir_ / "favorites.json";

  QTest::mouseClick(star, Qt::LeftButton);
  EXPECT_FALSE(fs::exists(file)) << "no selection: nothing is written";
  ASSERT_NE(app_->favorites().find("All Indian Channels"), nullptr) << "but the key exists";

  click_row(1);
  QTest::mouseClick(star, Qt::LeftButton);
  // Compares the exact bytes: two-space indentation, the category as key and no newline at the
  // end.
  EXPECT_EQ(read_file(file), "{\n  \"All Indian Channels\": [\n    \"http://127.0.0.1/b\"\n  ]\n}");
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "⭐ B"}));
  EXPECT_EQ(app_->listbox()->selected_row(), -1);
  // The redraw after the first click cleared the selection, so this click has no row to act on and
  // does not take the star off again.
  QTest::mouseClick(star, Qt::LeftButton);  // no new selection: nothing changes
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "⭐ B"}));

  // The stars follow the category chosen at the redraw.
  app_->lang()->setCurrentIndex(1);
  app_->refresh_list();
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "B"}));

  // A new app on the same directory loads favorites.json again and starts in the first category,
  // where the star belongs.
  start();
  arrive({{"A", "http://127.0.0.1/a", "", ""}, {"B", "http://127.0.0.1/b", "", ""}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "⭐ B"})) << "read back at the next start";
}

TEST_F(MainWindowTest, SelectingSearchTextTakesTheSelectionAwayFromTheList) {
  arrive(numbered(3));
  reveal();
  click_row(1);
  ASSERT_EQ(app_->listbox()->selected_row(), 1);
  // Setting the text sends no key release, so the list is not refiltered here; the cleared row
  // comes from selecting the text on the next line.
  app_->search()->setText(QStringLiteral("abc"));
  app_->search()->selectAll();
  EXPECT_EQ(app_->listbox()->selected_row(), -1);
  EXPECT_EQ(plays(), 1) << "a cleared selection starts nothing";
}

}  // namespace
}  // namespace kestro
