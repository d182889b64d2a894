// The main window as a person uses it, on the offscreen platform, with a fake engine and a clock
// the test steps. Each test says what must hold.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/guarded_application.h"
#include "app/kestro_app.h"
#include "app/mpris.h"
#include "catalogue/sources.h"
#include "image/png_read.h"
#include "main_window_fixture.h"
#include "shell/constants.h"
#include "support/fake_engine.h"
#include "support/manual_scheduler.h"
#include "support/test_support.h"
#include "widgets/channel_view.h"
#include "widgets/emoji_text.h"
#include "widgets/qt_image.h"
#include "widgets/splash_picture.h"

namespace kestro {
namespace {

// The program's version, as project() gives it to core/version.h.
QString version_text() {
  // The length is passed along with the pointer, so the conversion reads exactly VERSION.size()
  // bytes and does not depend on a terminating null.
  return QString::fromUtf8(VERSION.data(), static_cast<qsizetype>(VERSION.size()));
}

// SetUp has already started the program and moved the manual clock by zero only, so the test
// begins at the start-up moment and can check both sides of the reveal: hidden one tick before
// REVEAL_DELAY, shown exactly at it. An early playlist must survive that wait.
TEST_F(MainWindowTest, StaysHiddenBehindTheSplashFor2000msThenShowsWithoutFocusedWidget) {
  QWidget* window = app_->window();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KESTRO TV ") + version_text());
  EXPECT_EQ(window->size(), QSize(1200, 700));
  ASSERT_NE(app_->splash(), nullptr);
  EXPECT_TRUE(app_->splash()->isVisible());
  EXPECT_TRUE(app_->splash()->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(app_->splash()->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
  EXPECT_EQ(app_->splash()->parentWidget(), window) << "owned by the main window";

  // One tick short of the reveal, counted from start-up. The two advances add up to REVEAL_DELAY
  // exactly, so a reveal that came a tick early or a tick late would fail one of the two
  // visibility checks.
  clock_->advance(REVEAL_DELAY - 1);
  EXPECT_FALSE(window->isVisible());
  // A playlist that arrives before the reveal is listed when the window shows.
  arrive(numbered(3));
  clock_->advance(1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(app_->splash(), nullptr) << "the reveal destroys the splash";
  EXPECT_EQ(app_->model().row_count(), 3);
  // Either no widget holds the focus or the window itself does, and both are accepted. What must
  // not happen is that the search field or the list has it, since keys pressed then would also be
  // handled by that widget.
  QWidget* focus = QApplication::focusWidget();
  EXPECT_TRUE(focus == nullptr || focus == window) << "no widget is given the focus";
  EXPECT_FALSE(window->windowIcon().isNull()) << "icon.ico is present";
}

// The picture main() starts making before the window exists: the splash waits, placed but hidden,
// until the picture is scaled, then shows it exactly as a splash made in place would.
// The splash made ready on threads shows once scaled, exactly Qt's picture scaled: read by Qt, read
// by libpng before the toolkit started, or with an early reading of another file, which is not
// used.
class SplashTest : public MainWindowTest {
 protected:
  // Rebuilds the program around a picture prepared off to the side and checks the resulting splash
  // against one computed here by Qt alone. The three tests differ only in `early`: null, a reading
  // of the splash itself, or a reading of a different file. The expected pixels are the same in
  // all three.
  void expect_scaled_splash(std::shared_ptr<const EarlyRead> early) {
    const QRect screen = splash_screen();
    auto picture = SplashPicture::prepare(dir_ / "splash.png", screen.width(), screen.height(),
                                          std::move(early));
    // SetUp already started a program without a prepared picture. This call drops that one and
    // builds a new one that takes the picture over, while `picture` stays held here so its
    // geometry can be read afterwards.
    start(picture);
    const SplashGeometry g = picture->geometry();
    // If the picture fitted unscaled, the comparison below would say nothing about scaling, so the
    // test stops here instead of passing emptily.
    ASSERT_TRUE(g.scaled) << "the offscreen screen is smaller than the picture";
    QWidget* splash = app_->splash();
    ASSERT_NE(splash, nullptr);
    // Two kinds of time are at work. The sleep gives the scaling threads real time, and advance(0)
    // runs what they have posted without moving the manual clock. As the clock stands still, the
    // reveal cannot come and destroy the splash while this loop still holds a plain pointer to it.
    // The wait ends after about 10 seconds at most (1000 turns of 10 ms).
    for (int i = 0; i < 1000 && !splash->isVisible(); ++i) {
      clock_->advance(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(splash->isVisible());
    // The geometry is relative to the screen, so the screen's own origin is added. With a screen
    // at x = 100 and g.x = 40, the splash must stand at 140.
    EXPECT_EQ(splash->geometry(), QRect(screen.x() + g.x, screen.y() + g.y, g.width, g.height));
    const auto* label = splash->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The reference is read from the file by Qt and scaled by the same scale_splash to the same
    // size, so a difference can come only from how the picture was read or handed over. Both sides
    // are then converted to one pixel format, which keeps differences of storage out of the
    // comparison.
    const QImage expected = scale_splash(
        QImage(QString::fromStdString((dir_ / "splash.png").string())), g.width, g.height);
    EXPECT_EQ(label->pixmap().toImage().convertToFormat(QImage::Format_RGBA8888),
              expected.convertToFormat(QImage::Format_RGBA8888));
  }
};

TEST_F(SplashTest, PictureReadByQtShowsOnceScaled) { expect_scaled_splash(nullptr); }

TEST_F(SplashTest, PictureReadBeforeTheToolkitShowsTheSame) {
  // Checked first, because a splash that the plain reader refuses could leave this test passing
  // without an early picture ever having been involved.
  ASSERT_TRUE(read_plain_png(dir_ / "splash.png").has_value()) << "the splash is a plain PNG";
  expect_scaled_splash(EarlyRead::start(dir_ / "splash.png"));
}

TEST_F(SplashTest, EarlyReadingOfAnotherFileIsNotUsed) {
  // The logo must be readable, so that the early reading holds a real but wrong picture. The
  // helper still compares with splash.png, so using the logo by mistake would show up as different
  // pixels.
  ASSERT_TRUE(read_plain_png(dir_ / "logo.png").has_value());
  expect_scaled_splash(EarlyRead::start(dir_ / "logo.png"));
}

// Rows past the first screens are laid out in the event loop's later passes: the top shows at
// once, and the last row is reachable soon after.
TEST_F(MainWindowTest, LongListShowsItsTopAndReachesItsEnd) {
  reveal();
  arrive(numbered(20000));
  ChannelView* list = app_->window()->listbox();
  QApplication::processEvents();
  // A point two pixels inside the viewport's corner falls on whichever row is drawn at the top, so
  // this checks the scroll position and not just the model's order.
  EXPECT_EQ(list->indexAt(QPoint(2, 2)).row(), 0);
  EXPECT_EQ(list->selected_row(), -1);
  const QModelIndex last = app_->model().index(19999, 0);
  // visualRect is not valid for a row the view has not laid out yet. Each pass of the event loop
  // lets the view lay out more, and the loop stops as soon as row 19999 has a place, or after 1000
  // passes. Scrolling to the bottom before that would stop short of the real end.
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
  // Picks the volume calls out of everything the fake engine has recorded since it was made. rfind
  // with position 0 can match only at the start of the string, so it works as a prefix test.
  auto volume_sets = [&] {
    std::vector<std::string> out;
    for (const auto& c : engine_.calls) {
      if (c.rfind("set_volume", 0) == 0) out.push_back(c);
    }
    return out;
  };
  EXPECT_EQ(volume_sets(), std::vector<std::string>{"set_volume 75"})
      << "the slider's initial value";
  EXPECT_EQ(app_->window()->volume_label()->text(), QStringLiteral("🔊 75%"));
  clock_->advance(AUDIO_CHECK_DELAY);
  EXPECT_EQ(volume_sets().size(), 2u) << "the audio check";
  // Both delays count from start-up, so only the rest is stepped here. Advancing by the full
  // REVEAL_DELAY would overshoot the reveal and eat into the wait that the next part measures.
  clock_->advance(REVEAL_DELAY - AUDIO_CHECK_DELAY);
  ASSERT_TRUE(app_->window()->isVisible());
  app_->window()->volume_slider()->setValue(30);  // the user moves the slider before the 500 ms
  clock_->advance(REVEAL_VOLUME_DELAY);
  // The last call is compared and not the number of calls, because moving the slider to 30 may add
  // a call of its own in between. What counts is that 75 comes last in the engine while the slider
  // keeps 30.
  EXPECT_EQ(volume_sets().back(), "set_volume 75");
  EXPECT_EQ(app_->window()->volume_slider()->value(), 30) << "only the engine is set";
}

TEST_F(MainWindowTest, ControlPanelHoldsItsWidgetsInOrder) {
  // Top to bottom, by their position in the panel.
  std::vector<std::pair<int, QString>> found;
  // The window is shown directly, without waiting for the reveal, because the layout has to place
  // the widgets before their positions mean anything.
  app_->window()->show();
  QApplication::processEvents();
  // findChildren goes down through all levels, so containers and the inner parts of compound
  // widgets turn up too. Those that match none of the kinds below keep an empty name and are
  // skipped.
  for (QWidget* w : app_->window()->left()->findChildren<QWidget*>()) {
    QString what;
    if (auto* b = qobject_cast<QPushButton*>(w)) what = b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
      what = l->pixmap().isNull() ? l->text() : QStringLiteral("[logo]");
    if (qobject_cast<QComboBox*>(w)) what = QStringLiteral("[lang]");
    if (qobject_cast<QLineEdit*>(w)) what = QStringLiteral("[search]");
    if (qobject_cast<ChannelView*>(w)) what = QStringLiteral("[listbox]");
    if (qobject_cast<QSlider*>(w)) what = QStringLiteral("[slider]");
    if (what.isEmpty()) continue;
    const QPoint at = w->mapTo(app_->window()->left(), QPoint(0, 0));
    // Position is folded into one number that sorts by y first and by x within the same y, as long
    // as x stays below 10000. A widget at (5, 20) gets 200005 and one at (90, 20) gets 200090, so
    // buttons side by side come out left to right, and anything at y = 21 comes after both.
    found.emplace_back(at.y() * 10000 + at.x(), what);
  }
  std::sort(found.begin(), found.end());
  QStringList order;
  for (const auto& [pos, what] : found) order << what;
  EXPECT_EQ(order.join(QLatin1Char('|')),
            QStringLiteral("[logo]|KESTRO TV|[lang]|[search]|[listbox]|🔊 75%|[slider]|🔇 Mute|"
                           "⏮|⏯|⏭|⭐ Favorite|🖥 Fullscreen|🔊 Audio Info|ℹ About"));

  QLabel* logo = app_->window()->left()->findChild<QLabel*>(QStringLiteral("logo"));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->pixmap().size(), QSize(200, 70));
  EXPECT_EQ(app_->window()->left()->width(), app_->window()->left()->sizeHint().width())
      << "the panel is as wide as its contents";
  EXPECT_LT(app_->window()->left()->width(), 320);

  QComboBox* lang = app_->window()->lang();
  ASSERT_EQ(lang->count(), 16);
  EXPECT_EQ(lang->currentText(), QStringLiteral("All Indian Channels"));
  const std::vector<std::string> names = category_names();
  for (int i = 0; i < lang->count(); ++i)
    EXPECT_EQ(lang->itemText(i).toStdString(), names[static_cast<std::size_t>(i)]);
  EXPECT_EQ(lang->itemText(1), QStringLiteral("Hindi"));
  EXPECT_EQ(lang->itemText(15), QStringLiteral("English"));
  EXPECT_EQ(app_->window()->volume_slider()->value(), 75);
}

TEST_F(MainWindowTest, AboutBoxHasItsTenLinesAsPlainText) {
  // The box is modal, so show_about does not return until it is closed. capture_box queues a zero
  // timer beforehand, and it fires inside the box's own event loop, reads the text and accepts the
  // box.
  const auto [title, text] = capture_box([&] { app_->show_about(); });
  EXPECT_EQ(title, QStringLiteral("About KESTRO TV"));
  const QStringList lines = text.split(QLatin1Char('\n'));
  // Splitting gives one part more than there are newlines, so ten parts mean nine newlines. The
  // empty last part checked at the end means that the text finishes with a newline.
  ASSERT_EQ(lines.size(), 10) << text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("KESTRO TV v") + version_text());
  EXPECT_EQ(lines[1], QString());
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Application by ")));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Contact: ")));
  EXPECT_TRUE(lines[5].startsWith(QStringLiteral("Powered by ")));
  EXPECT_EQ(lines[7], QStringLiteral("This software uses publicly available IPTV streams."));
  EXPECT_EQ(lines[8], QStringLiteral("No content is hosted or redistributed."));
  EXPECT_EQ(lines[9], QString());
}

TEST_F(MainWindowTest, AudioInfoBoxShowsTheDevicesInEngineOrder) {
  // A device without a description is put between two named ones, which shows that it keeps its
  // place in the list under a substitute text and is not dropped or moved to the end.
  engine_.devices = std::vector<AudioDevice>{{"Speakers"}, {std::nullopt}, {"HDMI"}};
  const auto [title, text] = capture_box([&] { app_->show_audio_info(); });
  EXPECT_EQ(title, QStringLiteral("Audio Devices"));
  EXPECT_EQ(text, QStringLiteral("✓ Audio devices found:\n\nSpeakers\nUnknown device\nHDMI"));
}

TEST_F(MainWindowTest, SearchNarrowsOnKeyReleaseAndANewListShowsEverything) {
  arrive({{"Star Sports", "http://127.0.0.1/a", "", ""},
          {"DD NEWS", "http://127.0.0.1/b", "", ""},
          {"İstanbul", "http://127.0.0.1/news", "", ""}});
  QLineEdit* search = app_->window()->search();
  search->setFocus();
  // keyClicks sends a press and a release for each letter, so the list is refiltered four times
  // here. The third channel carries "news" only in its address, which is why a single row is left.
  QTest::keyClicks(search, QStringLiteral("news"));
  EXPECT_EQ(rows(), std::vector<std::string>{"DD NEWS"})
      << "lower-cased both sides; URLs not searched";

  search->setText(QStringLiteral("i̇st"));  // i + combining dot: what İ lower-cases to
  // setText sends no key event, so nothing is filtered until a release arrives. Shift is used
  // because it types nothing and leaves the field as it was set.
  QTest::keyRelease(search, Qt::Key_Shift);
  EXPECT_EQ(rows(), std::vector<std::string>{"İstanbul"});

  // A key release that changes nothing refilters and clears the selection all the same.
  search->setText(QString());
  QTest::keyRelease(search, Qt::Key_Shift);
  click_row(1);
  ASSERT_EQ(app_->window()->listbox()->selected_row(), 1);
  // The field is still empty and the three rows stay the same, yet the release rebuilds the list,
  // and the rebuild is what drops the selection made just above.
  QTest::keyRelease(search, Qt::Key_Left);
  EXPECT_EQ(app_->window()->listbox()->selected_row(), -1);

  search->setText(QStringLiteral("zzz"));
  QTest::keyRelease(search, Qt::Key_Z);
  EXPECT_TRUE(rows().empty());
  // The field still holds "zzz", which matches none of these names. Four rows therefore show that
  // an arriving list is not passed through the search.
  arrive(numbered(4));
  EXPECT_EQ(rows().size(), 4u) << "a new list is shown whole, whatever the field holds";
}

// A name of megabytes shows its first DISPLAY_NAME_LIMIT characters and an ellipsis: the view
// shapes every painted row's whole text. The stored name and the search keep all of it.
TEST_F(MainWindowTest, LongNamesAreCutForDisplayOnly) {
  std::string huge;
  while (huge.size() < (10u << 20)) huge += "दूरदर्शन ";  // 3-byte characters and spaces
  // The word sits behind more than 10 MiB of text, far beyond the part that is displayed, so the
  // search at the end can find it only in the stored name.
  huge += "needle";
  const std::string exact(DISPLAY_NAME_LIMIT, 'x');
  arrive({{huge, "http://127.0.0.1/huge", "", ""},
          {exact, "http://127.0.0.1/exact", "", ""},
          {"Short", "http://127.0.0.1/short", "", ""}});
  const auto shown = [this](int row) {
    return app_->model().data(app_->model().index(row, 0), Qt::DisplayRole).toString();
  };
  const QString cut = shown(0);
  // The limit counts characters of the text, not bytes of its UTF-8 form. These letters take three
  // bytes each in UTF-8 but one unit each in a QString, so the cut text has DISPLAY_NAME_LIMIT
  // units and the ellipsis adds one more.
  EXPECT_EQ(cut.size(), static_cast<qsizetype>(DISPLAY_NAME_LIMIT + 1));
  EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
  // chopped(1) takes the ellipsis off again, and what remains must be an unchanged beginning of
  // the full name.
  EXPECT_TRUE(QString::fromStdString(huge).startsWith(cut.chopped(1)));
  EXPECT_EQ(shown(1), QString::fromStdString(exact)) << "a name of exactly the limit is whole";
  EXPECT_EQ(shown(2), QStringLiteral("Short"));
  EXPECT_EQ(app_->model().row(0).name, huge);

  QLineEdit* search = app_->window()->search();
  search->setText(QStringLiteral("needle"));
  QTest::keyRelease(search, Qt::Key_E);
  ASSERT_EQ(app_->model().row_count(), 1);
  EXPECT_EQ(app_->model().row(0).url, "http://127.0.0.1/huge");
}

TEST_F(MainWindowTest, OnlyTheLatestLoadIsApplied) {
  const std::uint64_t first = app_->load_generation();
  app_->window()->lang()->setCurrentIndex(1);
  // Setting the index alone is not what starts the load here; apply_language does, and the
  // generation number rises with it. The real load ends with a result that waits on the manual
  // clock, and this test does not step the clock again, so that result cannot disturb the two
  // lists handed over below.
  app_->apply_language();
  const std::uint64_t second = app_->load_generation();
  ASSERT_GT(second, first);
  app_->hand_over(second, std::make_shared<const ChannelList>(make_channel_list(numbered(2))));
  // The older generation is handed over last and with more rows. If arrival order decided, nine
  // rows would show instead of two.
  app_->hand_over(first, std::make_shared<const ChannelList>(make_channel_list(numbered(9))));
  EXPECT_EQ(app_->model().row_count(), 2) << "the slower earlier load is dropped";
}

TEST_F(MainWindowTest, EveryClickStartsTheRowAfreshAndRedrawsClearTheSelection) {
  arrive(numbered(5));
  reveal();
  click_row(2);
  EXPECT_EQ(app_->playback().current_index(), 2);
  click_row(2);
  EXPECT_EQ(plays(), 2) << "the row already selected starts again";
  EXPECT_EQ(engine_.last_location, "http://127.0.0.1/2");
  // The buttons change channel without moving the highlight.
  app_->playback().next();
  // Two positions are kept apart: the highlighted row in the list and the row being played. next()
  // moves only the second, from 2 to 3.
  EXPECT_EQ(app_->window()->listbox()->selected_row(), 2);
  EXPECT_EQ(app_->playback().current_index(), 3);
  app_->refresh_list();
  EXPECT_EQ(app_->window()->listbox()->selected_row(), -1);
  // The view's active row and its selection are separate things. After a redraw the keyboard
  // starts from row 0, although no row is highlighted.
  EXPECT_EQ(app_->window()->listbox()->currentIndex().row(), 0)
      << "first row active after a redraw";
  EXPECT_EQ(app_->playback().current_index(), 3) << "redraws never touch current_index";
}

TEST_F(MainWindowTest, DownInTheListMovesTheHighlightThenActsAsShortcut) {
  arrive(numbered(10));
  reveal();
  click_row(3);
  ASSERT_TRUE(app_->window()->listbox()->hasFocus());
  // One key press has two effects in a fixed order. The list handles it first, moving the
  // highlight from 3 to 4 and starting row 4. The application's hook runs after the event and
  // passes the key on as a shortcut, which goes one further, to row 5.
  press(app_->window()->listbox(), Qt::Key_Down);
  EXPECT_EQ(app_->window()->listbox()->selected_row(), 4);
  EXPECT_EQ(app_->playback().current_index(), 5) << "row 4 started, then Down started row 5";
  // Space reselects the active row, starting it afresh, and then pauses that stream.
  engine_.calls.clear();
  // Before this press the highlight is on row 4 while row 5 plays. The list acts first again, so
  // the calls begin with row 4's address, and the shortcut's pause comes last.
  press(app_->window()->listbox(), Qt::Key_Space, QStringLiteral(" "));
  EXPECT_EQ(engine_.calls,
            (std::vector<std::string>{"set_media http://127.0.0.1/4", "play", "pause"}));
}

TEST_F(MainWindowTest, KeysTypedInTheSearchFieldAreEnteredAndAct) {
  arrive(numbered(3));
  reveal();
  app_->window()->search()->setFocus();
  engine_.calls.clear();
  press(app_->window()->search(), Qt::Key_M, QStringLiteral("m"));
  EXPECT_EQ(app_->window()->search()->text(), QStringLiteral("m"));
  EXPECT_EQ(app_->window()->mute_btn()->text(), QStringLiteral("🔈 Unmute"));
  press(app_->window()->search(), Qt::Key_Space, QStringLiteral(" "));
  EXPECT_EQ(app_->window()->search()->text(), QStringLiteral("m "));
  // No channel has been started in this test, yet the pause reaches the engine. The keyboard
  // shortcut passes it on regardless, unlike the Play, Pause and Stop methods of the desktop's
  // player controls, which send nothing in that state.
  EXPECT_EQ(engine_.calls.back(), "pause");
}

TEST_F(MainWindowTest, ShortcutsWithNoFocusedWidget) {
  arrive(numbered(3));
  reveal();
  QWidget* window = app_->window();
  // The engine's answer is set apart from the slider's 75 to show which of them a volume key
  // starts from. The first step gives 73 + 5 = 78, where the slider would have given 80. The next
  // ones give 78 + 5 = 83 and 83 - 5 = 78.
  engine_.volume_answer = 73;
  press(window, Qt::Key_Plus, QStringLiteral("+"), Qt::KeypadModifier);
  EXPECT_EQ(app_->window()->volume_slider()->value(), 78);
  press(window, Qt::Key_Equal, QStringLiteral("="));
  EXPECT_EQ(app_->window()->volume_slider()->value(), 83);
  press(window, Qt::Key_Underscore, QStringLiteral("_"));
  EXPECT_EQ(app_->window()->volume_slider()->value(), 78);
  press(window, Qt::Key_Right);
  // With nothing started yet, the first Right starts row 0. The three that follow lead to 1, 2 and
  // again 2, because the list has three rows.
  EXPECT_EQ(app_->playback().current_index(), 0);
  press(window, Qt::Key_Right);
  press(window, Qt::Key_Right);
  press(window, Qt::Key_Right);
  EXPECT_EQ(app_->playback().current_index(), 2) << "clamped at the last row";
  EXPECT_EQ(app_->window()->listbox()->selected_row(), -1) << "the highlight stays where it was";
  press(window, Qt::Key_F11);
  EXPECT_TRUE(app_->fullscreen().is_fullscreen());
  press(window, Qt::Key_Escape);
  EXPECT_FALSE(app_->fullscreen().is_fullscreen());
}

TEST_F(MainWindowTest, DoubleClickSwitchesModesOnlyOverTheVideo) {
  reveal();
  QTest::mouseDClick(app_->window()->left(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_FALSE(app_->fullscreen().is_fullscreen());
  QTest::mouseDClick(app_->window()->video(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  EXPECT_TRUE(app_->fullscreen().is_fullscreen());
  // Hiding the panel and the pointer depends on the manual clock, so no real waiting is needed.
  // The mouse movement below then has to undo it at once, without another step of the clock.
  clock_->advance(AUTO_HIDE_DELAY);
  EXPECT_TRUE(app_->window()->left()->isHidden());
  EXPECT_EQ(app_->window()->cursor().shape(), Qt::BlankCursor);
  QTest::mouseMove(app_->window()->video(), QPoint(60, 60));
  EXPECT_FALSE(app_->window()->left()->isHidden())
      << "motion over the picture brings the panel back";
  QTest::mouseDClick(app_->window()->video(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  EXPECT_FALSE(app_->fullscreen().is_fullscreen());
}

TEST_F(MainWindowTest, FavouriteStarsFollowTheCategoryAndSurviveARestart) {
  arrive({{"A", "http://127.0.0.1/a", "", ""}, {"B", "http://127.0.0.1/b", "", ""}});
  reveal();
  QPushButton* star = nullptr;
  // The button is found by its caption, so a changed caption leaves the pointer null and the
  // assertion below stops the test before anything is clicked.
  for (auto* b : app_->window()->left()->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("⭐ Favorite")) star = b;
  }
  ASSERT_NE(star, nullptr);
  const fs::path file = dir_ / "favorites.json";

  QTest::mouseClick(star, Qt::LeftButton);
  EXPECT_FALSE(fs::exists(file)) << "no selection: nothing is written";
  // Asking for a category's favourites creates its entry even when there is nothing to add. The
  // entry lives in memory only at this point, as the missing file shows.
  ASSERT_NE(app_->favorites().find("All Indian Channels"), nullptr) << "but the key exists";

  click_row(1);
  QTest::mouseClick(star, Qt::LeftButton);
  // The file is compared byte for byte: two spaces per level, the address rather than the
  // channel's name, and no newline at the end.
  EXPECT_EQ(read_file(file), "{\n  \"All Indian Channels\": [\n    \"http://127.0.0.1/b\"\n  ]\n}");
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "⭐ B"}));
  EXPECT_EQ(app_->window()->listbox()->selected_row(), -1);
  // Starring redraws the list, and the redraw clears the selection. The second click therefore has
  // no row to work on, and B keeps its star instead of losing it.
  QTest::mouseClick(star, Qt::LeftButton);  // no new selection: nothing changes
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "⭐ B"}));

  // The stars follow the category chosen at the redraw.
  app_->window()->lang()->setCurrentIndex(1);
  app_->refresh_list();
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "B"}));

  // start() destroys the program before it loads the favourites again from the same directory, so
  // the star can come back only from the file. The new window also begins at the first category,
  // the one B was starred in, although another was chosen just before.
  start();
  arrive({{"A", "http://127.0.0.1/a", "", ""}, {"B", "http://127.0.0.1/b", "", ""}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "⭐ B"})) << "read back at the next start";
}

TEST_F(MainWindowTest, SelectingSearchTextTakesTheSelectionAwayFromTheList) {
  arrive(numbered(3));
  reveal();
  click_row(1);
  ASSERT_EQ(app_->window()->listbox()->selected_row(), 1);
  app_->window()->search()->setText(QStringLiteral("abc"));
  app_->window()->search()->selectAll();
  // A text selection in the field and a selected row in the list exclude each other. The single
  // start counted below is the one from click_row.
  EXPECT_EQ(app_->window()->listbox()->selected_row(), -1);
  EXPECT_EQ(plays(), 1) << "a cleared selection starts nothing";
}

// A word in each script of the categories (and Urdu's Arabic script), as channel names carry them.
const std::pair<const char*, const char*> SCRIPT_WORDS[] = {
    {"Devanagari", "आज तक"},   {"Bengali", "বাংলা"},    {"Tamil", "சன் டிவி"},
    {"Telugu", "తెలుగు"},       {"Malayalam", "മലയാളം"}, {"Kannada", "ಕನ್ನಡ"},
    {"Gujarati", "ગુજરાતી"},    {"Gurmukhi", "ਪੰਜਾਬੀ"},   {"Odia", "ଓଡ଼ିଆ"},
    {"Arabic (Urdu)", "اردو"},
};

// Qt may report a message from whichever thread it arises on, so adding to the list is guarded by
// a mutex.
std::mutex font_warnings_mutex;
QStringList font_warnings;
// Qt takes a plain function pointer as its message handler, so the texts go to a variable outside
// the fixture. Messages of all kinds are kept while it is installed, and the test filters for the
// one it is about.
void keep_font_warning(QtMsgType, const QMessageLogContext&, const QString& text) {
  const std::lock_guard lock(font_warnings_mutex);
  font_warnings.append(text);
}

// The text laid out as a widget paints it, with the toolkit's fallback fonts.
struct LaidOut {
  QList<QGlyphRun> runs;
  qreal line_height = 0;
};
LaidOut laid_out(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  // The line is given no width, so endLayout lays the whole text out as one unbroken line. The
  // glyph runs and the height are final only after that call, which is why both are read below it.
  const QTextLine line = layout.createLine();
  layout.endLayout();
  return {layout.glyphRuns(), line.height()};
}

TEST_F(MainWindowTest, NamesInEveryIndianScriptHaveAGlyphForEachLetterInTheListAndSearchFonts) {
  const QFont fonts[] = {app_->window()->listbox()->font(), app_->window()->search()->font()};
  font_warnings.clear();
  // Installed only around the layout work below and replaced by the previous handler afterwards,
  // so that the later checks and other tests report through the usual handler again.
  const QtMessageHandler previous = qInstallMessageHandler(keep_font_warning);
  for (const QFont& font : fonts) {
    for (const auto& [script, word] : SCRIPT_WORDS) {
      // Qt splits a text into several runs when parts of it come from different fonts, so a single
      // word can bring more than one fallback font, and each run has to be checked with its own.
      const QList<QGlyphRun> runs = laid_out(QString::fromUtf8(word), font).runs;
      ASSERT_FALSE(runs.isEmpty()) << script;
      QStringList families;
      int glyphs = 0;
      for (const QGlyphRun& run : runs) {
        // Without any font for the script the run is drawn by a font engine of boxes, which has
        // no font tables (nor a family name to ask for).
        const bool real_font = !run.rawFont().fontTable("head").isEmpty();
        const QString family = real_font ? run.rawFont().familyName() : QStringLiteral("(boxes)");
        families.append(family);
        EXPECT_TRUE(real_font) << script << " " << word << ": no font for the script";
        for (const quint32 glyph : run.glyphIndexes()) {
          ++glyphs;
          // Glyph 0 is the one that OpenType and TrueType fonts set aside for characters they do
          // not have, so a run can come from a real font and still contain an empty box.
          EXPECT_NE(glyph, 0u) << script << " " << word << ": a missing glyph (a box) in "
                               << family.toStdString() << " for the font "
                               << font.family().toStdString();
        }
      }
      // Without this count, runs that hold no glyphs would pass, because the loop above would have
      // nothing to check.
      EXPECT_GT(glyphs, 0) << script;
      std::cout << "  " << script << ": " << families.join(QStringLiteral(", ")).toStdString()
                << "\n";
    }
  }
  qInstallMessageHandler(previous);
  // Having a glyph for each letter is not enough for these scripts, whose letters join and change
  // places. Qt's warning tells of a font whose shaping is not supported, which the glyph numbers
  // alone would not reveal.
  EXPECT_TRUE(font_warnings.filter(QStringLiteral("OpenType support missing")).isEmpty())
      << font_warnings.join(QStringLiteral("\n")).toStdString();
}

TEST_F(MainWindowTest, RowsKeepOneHeightWhateverTheScriptOfTheFirstRow) {
  reveal();
  ChannelView* list = app_->window()->listbox();
  auto heights = [&] {
    std::vector<int> out;
    for (int i = 0; i < app_->model().row_count(); ++i) {
      out.push_back(list->visualRect(app_->model().index(i, 0)).height());
    }
    return out;
  };
  // The list starts with a Latin name followed by one row for each of the ten script words, eleven
  // rows in all. The script's name in the address merely keeps the addresses apart.
  std::vector<Channel> latin_first = {{"Aaj Samachar", "http://127.0.0.1/a", "", ""}};
  for (const auto& [script, word] : SCRIPT_WORDS) {
    latin_first.push_back({word, std::string("http://127.0.0.1/") + script, "", ""});
  }
  arrive(latin_first);
  const std::vector<int> latin = heights();
  ASSERT_EQ(latin.size(), latin_first.size());
  // This first height becomes the measure for the whole test: the other rows of this list must
  // equal it, and so must the rows of the lists built further down with another script on top.
  const int row_height = latin.front();
  for (std::size_t i = 0; i < latin.size(); ++i) {
    EXPECT_EQ(latin[i], row_height) << "row " << i;
    // The row holds its text's line, as Qt lays it out and as the row draws it (emoji from the
    // colour font): nothing clipped, the rows do not touch.
    const QString text = QString::fromStdString(app_->model().row_text(int(i)));
    EXPECT_GE(row_height, laid_out(text, list->font()).line_height) << "row " << i;
    // The star comes from the colour font and can make a line taller than its letters do. The
    // height is checked with a star in front even though no row has one, so that starring a
    // channel later needs no taller row.
    EXPECT_GE(row_height, EmojiText(QStringLiteral("⭐ ") + text, list->font()).height())
        << "row " << i << " starred";
  }
  for (const auto& [script, word] : SCRIPT_WORDS) {
    std::vector<Channel> script_first = {{word, "http://127.0.0.1/first", "", ""},
                                         {"Aaj Samachar", "http://127.0.0.1/a", "", ""}};
    arrive(script_first);
    // Both rows are compared with the height taken from the Latin list, not merely with each
    // other. A script that made its whole list taller would otherwise go unnoticed.
    for (const int h : heights()) EXPECT_EQ(h, row_height) << script << " first";
  }
}

// The desktop's player controls on a private bus (a dbus-daemon of the test's own), called as
// the desktop calls them, from another connection.
class MprisTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // setpriv: the daemon dies with the test, however the test ends.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    daemon_.emplace(std::vector<std::string>{"/usr/bin/setpriv", "--pdeathsig", "KILL", "--",
                                             "/usr/bin/dbus-daemon", "--session", "--nofork",
                                             "--print-address=1"},
                    std::vector<std::string>{}, testing::Stream::to_fd(out[1]));
    ::close(out[1]);
    const QString address =
        QString::fromStdString(testing::read_line(out[0], std::chrono::seconds(10))).trimmed();
    ::close(out[0]);
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon did not start";
    ASSERT_TRUE(
        QDBusConnection::connectToBus(address, QStringLiteral("kestro_mpris")).isConnected());
    mpris_ = Mpris::start(*app_, engine_, clock_, "kestro_mpris");
    ASSERT_NE(mpris_, nullptr);
    client_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address, QStringLiteral("desktop")));
    ASSERT_TRUE(client_->isConnected());
    // The name is asked for without waiting: its answer comes through the loop.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return client_->interface()
              ->isServiceRegistered(QString::fromLatin1(MPRIS_SERVICE))
              .value();
        },
        10000))
        << "no " << MPRIS_SERVICE << " on the bus";
  }
  void TearDown() override {
    mpris_.reset();
    client_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kestro_mpris"));
    daemon_.reset();
    MainWindowTest::TearDown();
  }

  // The player answers on this same thread, so the wait runs the event loop.
  QDBusMessage call(const QString& interface, const QString& method,
                    const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(MPRIS_SERVICE), QString::fromLatin1(MPRIS_PATH), interface, method);
    message.setArguments(args);
    QDBusPendingCall pending = client_->asyncCall(message);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
        << method.toStdString();
    // An error reply fails the test, so this helper suits only calls that are meant to succeed.
    // The check for a refused value further down builds its message by hand for that reason.
    EXPECT_FALSE(pending.isError())
        << method.toStdString() << ": " << pending.error().message().toStdString();
    return pending.reply();
  }
  void player(const char* method) { call(PLAYER, QString::fromLatin1(method)); }
  QVariant get(const QString& interface, const char* name) {
    const QDBusMessage reply =
        call(PROPERTIES, QStringLiteral("Get"), {interface, QString::fromLatin1(name)});
    // Get returns its value wrapped in a D-Bus variant, which is unwrapped here. If the reply has
    // no argument, value(0) gives an empty variant, so the caller compares with a default value
    // instead of reading past the end.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }
  void set(const QString& interface, const char* name, const QVariant& value) {
    call(PROPERTIES, QStringLiteral("Set"),
         {interface, QString::fromLatin1(name), QVariant::fromValue(QDBusVariant(value))});
  }
  QVariantMap metadata() {
    // A map inside a variant arrives still in its wire form, as a QDBusArgument, and has to be
    // cast before its keys can be looked up.
    return qdbus_cast<QVariantMap>(get(PLAYER, "Metadata").value<QDBusArgument>());
  }
  std::string title() {
    return metadata().value(QStringLiteral("xesam:title")).toString().toStdString();
  }
  std::string status() { return get(PLAYER, "PlaybackStatus").toString().toStdString(); }
  long pauses() const { return std::count(engine_.calls.begin(), engine_.calls.end(), "pause"); }

  const QString ROOT = QStringLiteral("org.mpris.MediaPlayer2");
  const QString PLAYER = QStringLiteral("org.mpris.MediaPlayer2.Player");
  const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");
  std::optional<testing::Process> daemon_;
  std::unique_ptr<Mpris> mpris_;
  std::unique_ptr<QDBusConnection> client_;
};

TEST_F(MprisTest, PlayPauseAndStopAreThePauseButtonPlayAndPauseOnlyWhenTheyChangeTheState) {
  arrive(numbered(3));
  reveal();
  EXPECT_EQ(status(), "Stopped");
  EXPECT_EQ(metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
            QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
  EXPECT_FALSE(metadata().contains(QStringLiteral("xesam:title")));
  for (const char* method : {"Play", "Pause", "Stop"}) player(method);
  EXPECT_EQ(pauses(), 0) << "nothing plays: nothing to pause or resume";

  player("Next");
  EXPECT_EQ(engine_.last_location, "http://127.0.0.1/0");
  EXPECT_EQ(status(), "Playing");
  // pauses_after is the running total since the test began, not the number sent by that step. Two
  // neighbouring rows with the same number therefore say that the second step sent nothing.
  struct Step {
    const char* method;
    long pauses_after;
    const char* status_after;
  };
  // The fake engine toggles on each pause as libVLC does.
  const Step steps[] = {
      {"Play", 0, "Playing"},      {"PlayPause", 1, "Paused"}, {"Pause", 1, "Paused"},
      {"Stop", 1, "Paused"},       {"Play", 2, "Playing"},     {"Stop", 3, "Paused"},
      {"PlayPause", 4, "Playing"},
  };
  // Play while playing sends nothing. PlayPause sends the first pause, after which Pause and Stop
  // find the stream already paused. Play sends the second, and Stop the third, leaving the state
  // Paused and not Stopped. PlayPause sends the fourth. The steps depend on one another, so their
  // order must stay as it is.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method);
    player(step.method);
    EXPECT_EQ(pauses(), step.pauses_after);
    EXPECT_EQ(status(), step.status_after);
  }
}

// Each call here comes once the start before it has settled (its display follow-up has run);
// calls that come sooner are held, as the last part shows.
TEST_F(MprisTest, NextAndPreviousAreTheTransportButtonsAndMetadataKeepsTheStartedChannel) {
  arrive(numbered(2));
  reveal();
  const auto settle = [this] { clock_->advance(DISPLAY_DELAY); };
  player("Previous");  // nothing started: row -2
  EXPECT_EQ(plays(), 0);
  player("Next");
  settle();
  player("Next");
  settle();
  EXPECT_EQ(engine_.last_location, "http://127.0.0.1/1");
  player("Next");  // past the last row: no clamp, nothing
  // Row 2 would be next, but the list has only rows 0 and 1. Nothing starts and the position stays
  // at 1, as the following Previous shows by landing on row 0.
  EXPECT_EQ(plays(), 2);
  player("Previous");
  settle();
  EXPECT_EQ(engine_.last_location, "http://127.0.0.1/0");
  // Kept whole, to show below that a Previous which leads nowhere leaves the metadata untouched,
  // and later that another channel gets another track id.
  const QVariantMap first = metadata();
  player("Previous");
  EXPECT_EQ(plays(), 3);
  EXPECT_EQ(metadata(), first) << "nothing started, nothing changed";
  EXPECT_EQ(title(), "Channel 0");
  EXPECT_EQ(metadata().value(QStringLiteral("xesam:album")).toString(),
            QStringLiteral("All Indian Channels"));

  // A search and another category change the rows and the chooser, not what plays.
  app_->window()->search()->setText(QStringLiteral("Channel 1"));
  app_->apply_search();
  app_->window()->lang()->setCurrentIndex(2);
  // The search has left one row, Channel 1, and the chooser stands on another category, yet title
  // and album still describe the start. They are recorded when a channel starts and not looked up
  // when asked for.
  EXPECT_EQ(title(), "Channel 0");
  EXPECT_EQ(metadata().value(QStringLiteral("xesam:album")).toString(),
            QStringLiteral("All Indian Channels"));
  player("Next");      // current_index + 1 of the new single-row list: nothing
  player("Previous");  // row -1: nothing
  EXPECT_EQ(plays(), 3);
  // Row 0 of the filtered list is Channel 1, so its address ends in /1 and not in /0. The click
  // also records the category that was chosen in the meantime.
  click_row(0);
  EXPECT_EQ(engine_.last_location, "http://127.0.0.1/1");
  EXPECT_EQ(title(), "Channel 1");
  EXPECT_EQ(metadata().value(QStringLiteral("xesam:album")).toString(),
            app_->window()->lang()->currentText())
      << "the category chosen when it started";
  EXPECT_NE(metadata().value(QStringLiteral("mpris:trackid")),
            first.value(QStringLiteral("mpris:trackid")));
}

// Calls sooner than a start settles are held and the newest starts then; the arrow keys keep
// their start per press.
TEST_F(MprisTest, NextAndPreviousBeforeAStartSettlesAreHeldButKeysAreNot) {
  arrive(numbered(5));
  reveal();
  player("Next");
  // The first Next has started row 0, and the clock has not moved since. These four calls only
  // shift the target, to 1, 2, 1 and 2, without starting the rows on the way.
  for (const char* method : {"Next", "Next", "Previous", "Next"}) player(method);
  EXPECT_EQ(plays(), 1) << "held while row 0 settles";
  EXPECT_EQ(title(), "Channel 0");
  clock_->advance(DISPLAY_DELAY);
  EXPECT_EQ(plays(), 2);
  EXPECT_EQ(engine_.last_location, "http://127.0.0.1/2") << "0 + 1 + 1 - 1 + 1";
  EXPECT_EQ(title(), "Channel 2");
  // A second wait of the same length would bring out a call that was still waiting, so an
  // unchanged count shows that the held one was used up.
  clock_->advance(DISPLAY_DELAY);
  EXPECT_EQ(plays(), 2) << "nothing left held";

  // From row 2 the keys lead to 1, 0 and 1 again. The clock is not stepped between them, and still
  // each starts its row at once, which takes the count from 2 to 5.
  for (const char* key : {"Left", "Left", "Right"}) app_->on_key(key);
  EXPECT_EQ(plays(), 5) << "one start per key, as before";
  EXPECT_EQ(engine_.last_location, "http://127.0.0.1/1");
}

TEST_F(MprisTest, VolumeGoesTheSlidersWayAndReadsTheSlider) {
  reveal();
  EXPECT_DOUBLE_EQ(get(PLAYER, "Volume").toDouble(), 0.75);
  struct Case {
    double set;
    int slider;
  };
  // The fraction is limited to the range 0 to 1 and turned into a whole percentage: 1.7 gives 100,
  // -0.5 gives 0, 0.333 gives 33. The slider goes from 75 through 80, 100, 0 and 33 back to 75. No
  // case repeats the value before it, which matters because a slider reports only changes.
  const Case cases[] = {{0.8, 80}, {1.7, 100}, {-0.5, 0}, {0.333, 33}, {0.75, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    engine_.calls.clear();
    set(PLAYER, "Volume", c.set);
    EXPECT_EQ(app_->window()->volume_slider()->value(), c.slider);
    EXPECT_EQ(app_->window()->volume_label()->text().toStdString(), volume_label_text(c.slider));
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"set_volume " + std::to_string(c.slider)}));
    // The value read back comes from the slider and not from the request, so 1.7 reads as 1.0 and
    // 0.333 as 0.33.
    EXPECT_DOUBLE_EQ(get(PLAYER, "Volume").toDouble(), c.slider / 100.0);
  }
  set(PLAYER, "Volume", std::nan(""));
  EXPECT_EQ(app_->window()->volume_slider()->value(), 75) << "not a number: ignored";
  app_->on_key("plus");
  // The key adds five to the 75 left by the last case, and the property follows although the
  // change did not come over the bus.
  EXPECT_DOUBLE_EQ(get(PLAYER, "Volume").toDouble(), 0.80) << "the keys move what it reads";
}

TEST_F(MprisTest, RootInterfaceFullscreenRaiseAndQuit) {
  EXPECT_EQ(get(ROOT, "Identity").toString(), QStringLiteral("KESTRO TV"));
  EXPECT_EQ(get(ROOT, "DesktopEntry").toString(), QStringLiteral("kestro-tv"));
  EXPECT_FALSE(get(PLAYER, "CanSeek").toBool());
  call(ROOT, QStringLiteral("Raise"));
  EXPECT_FALSE(app_->window()->isVisible()) << "Raise does not reveal the window early";
  reveal();
  // The first `true` switches the mode and the second must leave it on, and likewise for `false`.
  // A setter that simply toggled would fail at the second step.
  for (bool on : {true, true, false, false}) {  // setting the mode it has changes nothing
    set(ROOT, "Fullscreen", on);
    EXPECT_EQ(app_->fullscreen().is_fullscreen(), on);
    EXPECT_EQ(get(ROOT, "Fullscreen").toBool(), on);
  }
  // Another type than the property's is refused, and changes nothing (the e2e checks have more).
  for (const QVariant& wrong : {QVariant(QStringLiteral("yes")), QVariant(1)}) {
    // Built by hand because call() treats an error reply as a failure, while here the error is the
    // expected answer.
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(MPRIS_SERVICE),
                                                          QString::fromLatin1(MPRIS_PATH),
                                                          PROPERTIES, QStringLiteral("Set"));
    message.setArguments(
        {ROOT, QStringLiteral("Fullscreen"), QVariant::fromValue(QDBusVariant(wrong))});
    QDBusPendingCall pending = client_->asyncCall(message);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 10000));
    // The number 1 is refused just as the text is: the property takes a boolean, and values are
    // not converted to one.
    EXPECT_EQ(pending.error().type(), QDBusError::InvalidArgs) << wrong.typeName();
    EXPECT_FALSE(app_->fullscreen().is_fullscreen());
  }
  call(ROOT, QStringLiteral("Raise"));
  EXPECT_TRUE(app_->window()->isVisible());
  call(ROOT, QStringLiteral("Quit"));
  // Quit closes the window but leaves the program object in place, so it can still be asked about
  // its window here and is destroyed in TearDown.
  EXPECT_FALSE(app_->window()->isVisible()) << "closed, as by its close button";
}

}  // namespace
}  // namespace kestro

namespace kestro {
namespace {

// The picture goes into the video frame only once the window is on screen: bound as the window
// appears, so that a channel started at once already has it, and again 300 ms later. Each bind
// turns the engine's own pointer and key handling off, so that clicks and keys over the picture
// reach the window.
TEST_F(MainWindowTest, TheRevealBindsTheVideoFrameAtOnceAndAgainAfterItsDelay) {
  arrive(numbered(2));
  clock_->advance(REVEAL_DELAY - 1);
  EXPECT_EQ(std::count(engine_.calls.begin(), engine_.calls.end(), "bind_window"), 0)
      << "bound before the window is shown";
  engine_.calls.clear();
  clock_->advance(1);
  ASSERT_TRUE(app_->window()->isVisible());
  const std::vector<std::string> bind = {"bind_window", "input off"};
  EXPECT_EQ(engine_.calls, bind) << "the reveal itself";
  EXPECT_EQ(engine_.bound_window, static_cast<std::uintptr_t>(app_->window()->video()->winId()));
  EXPECT_FALSE(engine_.input_enabled);

  // A click at once: its stream goes to the player after the bind, before any re-attach.
  click_row(0);
  ASSERT_GE(engine_.calls.size(), 3U);
  EXPECT_EQ(engine_.calls[2], "set_media http://127.0.0.1/0");
  engine_.calls.clear();
  engine_.input_enabled = true;
  clock_->advance(REVEAL_ATTACH_DELAY - 1);
  EXPECT_EQ(std::count(engine_.calls.begin(), engine_.calls.end(), "bind_window"), 1)
      << "only the start's own re-attach";
  engine_.calls.clear();
  clock_->advance(1);
  EXPECT_EQ(engine_.calls, bind) << "the reveal's re-attach";
  EXPECT_FALSE(engine_.input_enabled);
}

// Every bind after a channel start turns the input off again (a new media may turn it back on).
TEST_F(MainWindowTest, EachBindAfterAStartTurnsTheEngineInputOff) {
  arrive(numbered(2));
  reveal();
  // Lets the bind that belongs to the reveal happen first, so that it cannot be mistaken for the
  // one the channel start causes.
  clock_->advance(REVEAL_ATTACH_DELAY);
  click_row(0);
  engine_.calls.clear();
  // Stands in for a new media that turns the engine's input handling on again. If it stayed off
  // from the reveal, the last check would pass without the second bind doing anything.
  engine_.input_enabled = true;
  clock_->advance(ATTACH_DELAY);
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"bind_window", "input off"}));
  EXPECT_FALSE(engine_.input_enabled);
}

// Choosing a category takes the selection away at once: until the new list arrives, the old
// list's row must not be what "⭐ Favorite" stars in the new category.
TEST_F(MainWindowTest, ChoosingACategoryClearsTheSelectionBeforeTheNewListArrives) {
  arrive(numbered(3));
  reveal();
  click_row(1);
  ASSERT_EQ(app_->window()->listbox()->selected_row(), 1);
  // What a choice in the drop-down does: the index changes, then the choice is reported.
  app_->window()->lang()->setCurrentIndex(1);
  // Qt emits activated only when a person chooses an entry, not when code sets the index, so the
  // signal is sent by hand to run what the window has attached to it.
  Q_EMIT app_->window()->lang()->activated(1);
  EXPECT_EQ(app_->window()->listbox()->selected_row(), -1);
  for (auto* b : app_->window()->left()->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("⭐ Favorite")) QTest::mouseClick(b, Qt::LeftButton);
  }
  const std::string category = app_->window()->lang()->currentText().toStdString();
  // The click creates the new category's entry even without a selected row, so the entry must be
  // there and hold no address.
  ASSERT_NE(app_->favorites().find(category), nullptr);
  EXPECT_TRUE(app_->favorites().find(category)->empty()) << "the old row was starred";
}

// A rebuild puts the list at its first row, whether it is on show (a search) or hidden with the
// panel in fullscreen (a load arriving), where it shows from its top when the pointer moves.
TEST_F(MainWindowTest, ARebuildShowsTheFirstRowShownOrHidden) {
  arrive(numbered(200));
  reveal();
  app_->fullscreen().toggle_fullscreen();
  QApplication::processEvents();
  ChannelView* list = app_->window()->listbox();
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_TRUE(list->isVisible());
  // Both halves begin away from the top. The assertion that the bar really moved is what gives the
  // later checks for 0 their meaning, as a list too short to scroll would stand at 0 anyway.
  const auto scroll_to_end = [&] {
    bar->setValue(bar->maximum());
    ASSERT_GT(bar->value(), 0);
  };

  scroll_to_end();
  // This matches Channel 1, 10 to 19 and 100 to 199, which makes 111 of the 200 rows. The list
  // stays long, so its return to the top comes from the rebuild and not from having few rows left.
  app_->window()->search()->setText(QStringLiteral("Channel 1"));
  app_->apply_search();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(list->indexAt(QPoint(2, 2)).row(), 0);

  scroll_to_end();
  clock_->advance(AUTO_HIDE_DELAY);
  ASSERT_TRUE(app_->window()->left()->isHidden());
  // The new list arrives while the panel is hidden and the bar still stands at the end of the old
  // one. The position is read only after the mouse movement has brought the panel back and its
  // events have run.
  arrive(numbered(200));
  QTest::mouseMove(app_->window()->video(), QPoint(60, 60));
  QApplication::processEvents();
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(list->indexAt(QPoint(2, 2)).row(), 0);
}

}  // namespace
}  // namespace kestro
