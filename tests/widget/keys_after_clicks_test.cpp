// After a click on any widget, a key does what the shortcut table says and nothing more. Only the
// search field (text editing), the list (Up, Down and space select a row; Left, Right, Home, End,
// PageUp and PageDown move the view) and the category chooser (Down opens its list, as the
// toolkit's read-only combobox does; nothing else) have keys of their own, and those act before
// the shortcut; buttons and the slider act on the pointer only. Clicks and keys go through the
// window, as real ones do.

#define QTEST_QPA_MOUSE_HANDLING
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <optional>
#include <ostream>
#include <tuple>

#include "catalogue/name_width.h"
#include "main_window_fixture.h"
#include "widgets/emoji_text.h"
#include "widgets/key_names.h"

namespace kestro {
namespace {

enum class Clicked {
  previous,
  pause,
  next,
  mute,
  favorite,
  fullscreen,
  audio_info,
  about,
  slider,
  chooser,
  list_row,
  search,
  picture,
};
enum class Key { space, down, right, m, end, page_down, letter };

const char* name_of(Clicked c) {
  static const char* const NAMES[] = {"previous",   "pause",      "next",   "mute",   "favorite",
                                      "fullscreen", "audio_info", "about",  "slider", "chooser",
                                      "list_row",   "search",     "picture"};
  return NAMES[static_cast<int>(c)];
}
const char* name_of(Key k) {
  static const char* const NAMES[] = {"space", "Down", "Right", "m", "End", "PageDown", "q"};
  return NAMES[static_cast<int>(k)];
}
// The cases' parameters print as names in a failure, not as bytes.
void PrintTo(Clicked c, std::ostream* os) { *os << name_of(c); }
void PrintTo(Key k, std::ostream* os) { *os << name_of(k); }
Qt::Key qt_key(Key k) {
  static const Qt::Key KEYS[] = {Qt::Key_Space, Qt::Key_Down,     Qt::Key_Right, Qt::Key_M,
                                 Qt::Key_End,   Qt::Key_PageDown, Qt::Key_Q};
  return KEYS[static_cast<int>(k)];
}

std::string url(int i) { return "http://127.0.0.1/" + std::to_string(i); }

// What the window shows and the engine was told, as far as a key could change it.
struct State {
  std::size_t calls = 0;
  int current = -1;
  bool fullscreen = false;
  int category = 0;
  std::uint64_t loads = 0;
  QString search;
  int selected = -1;
  int sideways = 0;
  int sideways_max = 0;
  int top_row = 0;
  int volume = 0;
};

enum class Sideways { same, moved, at_end };

struct Expected {
  std::vector<std::string> calls;
  QString search;               // the field's text after the key
  std::optional<int> selected;  // none: as before
  Sideways sideways = Sideways::same;
  bool paged = false;         // the list scrolled down by a page
  bool chooser_open = false;  // the chooser's list is on show
};

class KeysAfterClick : public MainWindowTest,
                       public ::testing::WithParamInterface<std::tuple<Clicked, Key>> {
 protected:
  QPushButton* button(const QString& text) {
    for (auto* b : app_->window()->left()->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
  }

  void click(QWidget* widget, QPoint at = {}) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
  }

  void click_widget(Clicked c) {
    switch (c) {
      case Clicked::previous:
        return click(button(QStringLiteral("⏮")));
      case Clicked::pause:
        return click(button(QStringLiteral("⏯")));
      case Clicked::next:
        return click(button(QStringLiteral("⏭")));
      case Clicked::mute:
        return click(app_->window()->mute_btn());
      case Clicked::favorite:
        return click(button(QStringLiteral("⭐ Favorite")));
      case Clicked::fullscreen:
        return click(button(QStringLiteral("🖥 Fullscreen")));
      case Clicked::audio_info:
        capture_box([&] { click(button(QStringLiteral("🔊 Audio Info"))); });
        return;
      case Clicked::about:
        capture_box([&] { click(button(QStringLiteral("ℹ About"))); });
        return;
      case Clicked::slider:
        return click(app_->window()->volume_slider());
      case Clicked::chooser:
        return choose_category(1);
      case Clicked::list_row:
        return click_row(2);
      case Clicked::search:
        return click(app_->window()->search());
      case Clicked::picture:
        return click(app_->window()->video());
    }
  }

  // Opens the chooser's drop-down with a click and clicks the category's row in it.
  void choose_category(int index) {
    QComboBox* lang = app_->window()->lang();
    QAbstractItemView* popup = lang->view();
    click(lang);
    ASSERT_TRUE(popup->isVisible()) << "no drop-down";
    // The drop-down takes a release within a double-click time of its opening for the opening
    // click's own; a person's second click comes later.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    popup->scrollTo(lang->model()->index(index, 0));
    const QRect row = popup->visualRect(lang->model()->index(index, 0));
    click(popup->viewport(), row.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }, 2000));
    ASSERT_EQ(lang->currentIndex(), index) << "the click did not choose the category";
  }

  State state() const {
    State s;
    s.calls = engine_.calls.size();
    s.current = app_->playback().current_index();
    s.fullscreen = app_->fullscreen().is_fullscreen();
    s.category = app_->window()->lang()->currentIndex();
    s.loads = app_->load_generation();
    s.search = app_->window()->search()->text();
    s.selected = app_->window()->listbox()->selected_row();
    s.sideways = app_->window()->listbox()->horizontalScrollBar()->value();
    s.sideways_max = app_->window()->listbox()->horizontalScrollBar()->maximum();
    s.top_row = app_->window()->listbox()->indexAt(QPoint(1, 1)).row();
    s.volume = app_->window()->volume_slider()->value();
    return s;
  }

  std::vector<std::string> calls_since(const State& before) const {
    return {engine_.calls.begin() + static_cast<std::ptrdiff_t>(before.calls), engine_.calls.end()};
  }
};

// The one action each key has, by where the focus is after the click.
Expected expected(Clicked clicked, Key key, const State& before, bool muted) {
  const auto play = [](int i) { return std::vector<std::string>{"set_media " + url(i), "play"}; };
  const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Unmuting applies the slider's volume again.
  const std::vector<std::string> mute =
      muted ? std::vector<std::string>{"set_mute 0", "set_volume " + std::to_string(before.volume)}
            : std::vector<std::string>{"set_mute 1"};
  const int c = before.current;
  Expected e;
  e.search = before.search;
  if (clicked == Clicked::list_row) {
    switch (key) {
      case Key::space:  // the active row again, then the pause of the stream just started
        e.calls = join(play(2), {"pause"});
        e.selected = 2;
        break;
      case Key::down:  // the next row, then the shortcut from there
        e.calls = join(play(3), play(4));
        e.selected = 3;
        break;
      case Key::right:
        e.calls = play(c + 1);
        e.sideways = Sideways::moved;
        break;
      case Key::m:
        e.calls = mute;
        break;
      case Key::end:
        e.sideways = Sideways::at_end;
        break;
      case Key::page_down:
        e.paged = true;
        break;
      case Key::letter:
        break;
    }
    return e;
  }
  switch (key) {
    case Key::space:
      e.calls = {"pause"};
      break;
    case Key::down:
    case Key::right:
      e.calls = play(c + 1);
      break;
    case Key::m:
      e.calls = mute;
      break;
    case Key::end:
    case Key::page_down:
    case Key::letter:
      break;
  }
  if (clicked == Clicked::chooser && key == Key::down) e.chooser_open = true;
  if (clicked == Clicked::search) {
    // Typed characters are entered; the release refilters, which clears the highlight.
    if (key == Key::space) e.search = QStringLiteral(" ");
    if (key == Key::m) e.search = QStringLiteral("m");
    if (key == Key::letter) e.search = QStringLiteral("q");
    e.selected = -1;
  }
  return e;
}

TEST_P(KeysAfterClick, TheKeyDoesItsOneActionAndNothingElse) {
  const auto [clicked, key] = GetParam();
  std::vector<Channel> channels = numbered(100);
  channels[5].name += " with a name far too long for the list to show in its width at once";
  arrive(channels);
  reveal();
  app_->playback().play_index(2);  // a channel started earlier

  click_widget(clicked);
  QWidget* focus = QApplication::focusWidget();
  if (clicked == Clicked::list_row) {
    ASSERT_EQ(focus, app_->window()->listbox());
  } else if (clicked == Clicked::search) {
    ASSERT_EQ(focus, app_->window()->search());
  } else if (clicked == Clicked::chooser) {
    ASSERT_EQ(focus, app_->window()->lang()) << "the chooser lost the focus after a choice";
  } else {
    ASSERT_TRUE(focus == nullptr || focus == app_->window())
        << "the click left " << focus->metaObject()->className() << " holding the keys";
  }

  const State before = state();
  const bool muted = engine_.mute_answer != 0;
  // A key that pressed "🔊 Audio Info" or "ℹ About" would open a box and wait in it.
  int boxes = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      ++boxes;
      box->close();
    }
  });
  closer.start(20);
  QTest::keyClick(app_->window()->windowHandle(), qt_key(key));
  closer.stop();
  const State after = state();
  EXPECT_EQ(boxes, 0) << "the key opened an information box";
  const Expected want = expected(clicked, key, before, muted);
  EXPECT_EQ(app_->window()->lang()->view()->isVisible(), want.chooser_open) << "the chooser's list";
  app_->window()->lang()->hidePopup();

  EXPECT_EQ(calls_since(before), want.calls);
  EXPECT_EQ(after.search, want.search);
  EXPECT_EQ(after.selected, want.selected.value_or(before.selected));
  EXPECT_EQ(after.category, before.category) << "no key changes the category";
  EXPECT_EQ(after.loads, before.loads) << "no key starts a download";
  EXPECT_EQ(after.fullscreen, before.fullscreen);
  EXPECT_EQ(after.volume, before.volume);
  switch (want.sideways) {
    case Sideways::same:
      EXPECT_EQ(after.sideways, before.sideways);
      break;
    case Sideways::moved:
      EXPECT_GT(after.sideways, before.sideways);
      break;
    case Sideways::at_end:
      EXPECT_GT(after.sideways, 0);
      EXPECT_EQ(after.sideways, after.sideways_max);
      break;
  }
  if (want.paged) {
    EXPECT_GT(after.top_row, before.top_row + 5) << "PageDown scrolls by a page";
  } else if (want.search == before.search) {
    EXPECT_EQ(after.top_row, before.top_row);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWidgetEveryKey, KeysAfterClick,
    ::testing::Combine(::testing::Values(Clicked::previous, Clicked::pause, Clicked::next,
                                         Clicked::mute, Clicked::favorite, Clicked::fullscreen,
                                         Clicked::audio_info, Clicked::about, Clicked::slider,
                                         Clicked::chooser, Clicked::list_row, Clicked::search,
                                         Clicked::picture),
                       ::testing::Values(Key::space, Key::down, Key::right, Key::m, Key::end,
                                         Key::page_down, Key::letter)),
    [](const auto& row) {
      return std::string(name_of(std::get<0>(row.param))) + "_then_" +
             name_of(std::get<1>(row.param));
    });

// The toolkit's read-only combobox: its list shows at most 10 rows (its -height) and scrolls the
// rest; a click gives the chooser the focus, and it keeps it after a choice. Keys in the open list
// are the list's own: Escape closes it and leaves the category and fullscreen alone.
class ChooserTest : public KeysAfterClick {};

TEST_F(ChooserTest, ItsListShowsTenRowsAndScrollsAndTheClickGivesItTheFocus) {
  reveal();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app_->window()));
  QComboBox* lang = app_->window()->lang();
  ASSERT_EQ(lang->count(), 16);
  QAbstractItemView* list = lang->view();
  click(lang);
  ASSERT_TRUE(list->isVisible()) << "no drop-down";
  const QRect shown = list->viewport()->rect();
  int whole_rows = 0;
  for (int i = 0; i < lang->count(); ++i) {
    whole_rows += shown.contains(list->visualRect(lang->model()->index(i, 0)));
  }
  EXPECT_EQ(whole_rows, 10) << "the list does not show 10 of the 16 rows";
  EXPECT_TRUE(list->verticalScrollBar()->isVisible()) << "no scroll bar";
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
  // Below the chooser, as wide as it.
  const QPoint chooser_bottom = lang->mapToGlobal(QPoint(0, lang->height()));
  const QWidget* popup = list->window();
  EXPECT_EQ(popup->geometry().top(), chooser_bottom.y());
  EXPECT_EQ(popup->width(), lang->width());

  // Escape in the open list: closed, nothing else.
  QTest::keyClick(list, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000));
  EXPECT_EQ(lang->currentIndex(), 0);
  EXPECT_EQ(QApplication::focusWidget(), lang) << "the closed list left the chooser without focus";

  choose_category(12);  // Urdu, one of the rows below the first ten
  EXPECT_EQ(lang->currentText(), QStringLiteral("Urdu"));
  EXPECT_EQ(QApplication::focusWidget(), lang) << "the chooser did not keep the focus";

  // The open list's Escape is not the window's: fullscreen stays.
  app_->fullscreen().toggle_fullscreen();
  ASSERT_TRUE(app_->fullscreen().is_fullscreen());
  click(lang);
  ASSERT_TRUE(list->isVisible());
  QTest::keyClick(list, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000));
  EXPECT_TRUE(app_->fullscreen().is_fullscreen()) << "Escape in the list left fullscreen";
}

using ListKeysTest = MainWindowTest;

TEST_F(ListKeysTest, RightAndEndBringTheWidestNameIntoView) {
  // The widest name in pixels is not the first row, nor the longest in bytes (Devanagari takes
  // three bytes a character), and the list is never measured whole.
  std::vector<Channel> channels = numbered(50);
  channels[7].name = "हिन्दी समाचार";  // 37 bytes, narrow on screen
  channels[3].name = "Channel 3 WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW end";
  arrive(channels);
  reveal();
  ChannelView* list = app_->window()->listbox();
  QScrollBar* sideways = list->horizontalScrollBar();
  const QModelIndex widest = app_->model().index(3, 0);
  const int text_width =
      QFontMetrics(list->font()).horizontalAdvance(QString::fromStdString(channels[3].name));
  ASSERT_GT(text_width, list->viewport()->width()) << "the fixture must not fit";
  EXPECT_GE(sideways->maximum(), text_width - list->viewport()->width())
      << "the range covers the widest name";

  click_row(0);
  ASSERT_TRUE(list->viewport()->rect().contains(QPoint(1, list->visualRect(widest).center().y())));
  const int before = sideways->value();
  press(list, Qt::Key_Right);
  EXPECT_GT(sideways->value(), before);
  EXPECT_LT(sideways->value() - before, 20) << "Right scrolls by a character";
  press(list, Qt::Key_End);
  EXPECT_EQ(sideways->value(), sideways->maximum());
  const QRect shown = list->visualRect(widest);
  EXPECT_LE(shown.left() + text_width, list->viewport()->width())
      << "after End the whole name has passed into view";
  // And it is painted there: light text on the black list in the row's band.
  const QImage picture = list->viewport()->grab().toImage();
  int lit = 0;
  for (int y = std::max(shown.top(), 0); y <= shown.bottom() && y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) lit += qGray(picture.pixel(x, y)) > 128;
  }
  EXPECT_GT(lit, 20) << "the row is not painted where it was scrolled to";
  press(list, Qt::Key_Down);  // a start selects a row; the view stays sideways where it was
  EXPECT_EQ(sideways->value(), sideways->maximum());
  press(list, Qt::Key_Home);
  EXPECT_EQ(sideways->value(), 0);
  press(list, Qt::Key_Left);
  EXPECT_EQ(sideways->value(), 0);

  // A search that leaves only short names leaves nothing to scroll.
  app_->window()->search()->setText(QStringLiteral("channel 4"));
  app_->apply_search();
  QApplication::processEvents();
  EXPECT_EQ(sideways->maximum(), 0);
}

// End scrolls to the end of the text the row shows, and no further: a name longer than the limit
// ends at the right edge with its "…", one up to the limit with its own last letter. Beyond the
// text there is only the room a star would take (every row is measured as if starred).
TEST_F(ListKeysTest, EndStopsAtTheEndOfTheShownText) {
  struct Case {
    const char* what;
    std::size_t letters;
    bool cut;
  };
  const Case cases[] = {{"2,503 letters: cut, with an ellipsis", 2503, true},
                        {"exactly the limit: whole", DISPLAY_NAME_LIMIT, false},
                        {"just under the limit: whole", DISPLAY_NAME_LIMIT - 1, false}};
  reveal();
  ChannelView* list = app_->window()->listbox();
  QScrollBar* sideways = list->horizontalScrollBar();
  const int star =
      static_cast<int>(std::ceil(EmojiText(QStringLiteral("⭐ "), list->font()).width()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Channel> channels = numbered(5);
    channels[2].name = std::string(c.letters, 'W');
    arrive(channels);
    QApplication::processEvents();
    const QString shown = app_->model().data(app_->model().index(2, 0), Qt::DisplayRole).toString();
    ASSERT_EQ(shown.endsWith(QStringLiteral("…")), c.cut) << "the fixture's cut";
    ASSERT_EQ(shown.size(),
              static_cast<qsizetype>(std::min(c.letters, DISPLAY_NAME_LIMIT)) + c.cut);

    click_row(0);
    press(list, Qt::Key_End);
    ASSERT_GT(sideways->value(), 0);
    ASSERT_EQ(sideways->value(), sideways->maximum());
    // Right at the end moves no further.
    press(list, Qt::Key_Right);
    EXPECT_EQ(sideways->value(), sideways->maximum());

    // Where the row's light text on the black list ends, and how tall its letters stand.
    const QRect band = list->visualRect(app_->model().index(2, 0));
    const QImage picture = list->viewport()->grab().toImage();
    int right = -1;
    int top = band.bottom();
    int bottom = band.top();
    for (int y = std::max(band.top(), 0); y <= band.bottom() && y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        if (qGray(picture.pixel(x, y)) <= 128) continue;
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_GE(right, 0) << "nothing of the row is painted after End";
    const int blank = picture.width() - 1 - right;
    EXPECT_GE(blank, 1) << "the text runs past the right edge: the range is too short";
    EXPECT_LE(blank, star + 12) << "End scrolled past the end of the text into blank space";
    // The last painted column is the ellipsis' last dot (low on the line) or the W's last stroke
    // (from the top of the letters down).
    int last_top = bottom;
    for (int y = std::max(band.top(), 0); y <= band.bottom() && y < picture.height(); ++y) {
      for (int x = std::max(0, right - 1); x <= right; ++x) {
        if (qGray(picture.pixel(x, y)) > 128) last_top = std::min(last_top, y);
      }
    }
    if (c.cut) {
      EXPECT_GT(last_top, (top + bottom) / 2) << "the row does not end with its \"…\"";
    } else {
      EXPECT_LE(last_top, (top + bottom) / 2) << "the row does not end with its last letter";
    }
  }
}

// A cut name is ranked for measuring by what it shows: a name under the limit whose characters
// are wide (emoji, two columns each) is the widest row, even among many longer names that show
// only their first 2,000 narrow letters.
TEST_F(ListKeysTest, TheWidestShownRowSetsTheRangeAmongLongerCutNames) {
  std::vector<Channel> channels = numbered(12);
  for (int i = 0; i < 10; ++i) channels[static_cast<std::size_t>(i)].name = std::string(2500, 'i');
  std::string emoji;
  for (int i = 0; i < 1100; ++i) emoji += "📺";
  channels[11].name = emoji;
  arrive(channels);
  reveal();
  ChannelView* list = app_->window()->listbox();
  const int wide = static_cast<int>(EmojiText(QString::fromStdString(emoji), list->font()).width());
  const int cut = static_cast<int>(
      EmojiText(app_->model().data(app_->model().index(0, 0), Qt::DisplayRole).toString(),
                list->font())
          .width());
  ASSERT_GT(wide, cut + 100) << "the fixture's emoji row must show wider than the cut rows";
  EXPECT_GE(list->horizontalScrollBar()->maximum(), wide - list->viewport()->width())
      << "the range must cover the emoji row";
}

TEST_F(ListKeysTest, PagesScrollWithoutSelectingAndDownGoesOnFromTheTopRow) {
  arrive(numbered(200));
  reveal();
  ChannelView* list = app_->window()->listbox();
  click_row(1);
  const int plays_before = plays();
  press(list, Qt::Key_PageDown);
  const int top = list->indexAt(QPoint(1, 1)).row();
  EXPECT_GT(top, 5);
  EXPECT_EQ(list->selected_row(), 1) << "nothing newly selected";
  EXPECT_EQ(plays(), plays_before) << "nothing started";
  press(list, Qt::Key_PageUp);
  EXPECT_EQ(list->indexAt(QPoint(1, 1)).row(), 0);
  press(list, Qt::Key_PageDown);
  press(list, Qt::Key_Down);
  EXPECT_EQ(list->selected_row(), top + 1) << "Down goes on from the row now at the top";
}

TEST_F(ListKeysTest, ClicksOutsideTheFieldAndTheListLeaveTheFocusWhereItWas) {
  arrive(numbered(20));
  reveal();
  std::vector<std::pair<const char*, QWidget*>> targets = {
      {"picture", app_->window()->video()},
      {"title", app_->window()->left()->findChild<QLabel*>(QStringLiteral("title"))},
      {"logo", app_->window()->left()->findChild<QLabel*>(QStringLiteral("logo"))},
      {"volume label", app_->window()->volume_label()},
      {"panel", app_->window()->left()},
      {"slider", app_->window()->volume_slider()},
      {"mute", app_->window()->mute_btn()},
  };
  for (auto* b : app_->window()->left()->findChildren<QPushButton*>()) {
    const QString text = b->text();
    if (text != QStringLiteral("🔊 Audio Info") && text != QStringLiteral("ℹ About") &&
        text != QStringLiteral("🖥 Fullscreen")) {
      targets.emplace_back("a button", b);
    }
  }
  for (QWidget* holder : {static_cast<QWidget*>(app_->window()->search()),
                          static_cast<QWidget*>(app_->window()->listbox())}) {
    for (const auto& [what, target] : targets) {
      SCOPED_TRACE(std::string(what) + " while " + holder->objectName().toStdString() +
                   " has the focus");
      ASSERT_NE(target, nullptr);
      holder->setFocus(Qt::MouseFocusReason);
      ASSERT_EQ(QApplication::focusWidget(), holder);
      QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
      EXPECT_EQ(QApplication::focusWidget(), holder);
    }
  }
}

TEST_F(ListKeysTest, ThePanelComingBackAfterAutoHideBringsTheFocusBack) {
  arrive(numbered(20));
  reveal();
  QWidget* window = app_->window();
  for (QWidget* holder : {static_cast<QWidget*>(app_->window()->search()),
                          static_cast<QWidget*>(app_->window()->listbox())}) {
    SCOPED_TRACE(holder->objectName().toStdString());
    app_->fullscreen().enter_fullscreen();
    holder->setFocus(Qt::MouseFocusReason);
    clock_->advance(AUTO_HIDE_DELAY);
    ASSERT_TRUE(app_->window()->left()->isHidden());
    EXPECT_TRUE(QApplication::focusWidget() == nullptr || QApplication::focusWidget() == window)
        << "keys reach only the shortcuts while the panel is away";
    QTest::mouseMove(app_->window()->video(), QPoint(40, 40));
    QTest::mouseMove(app_->window()->video(), QPoint(60, 50));
    ASSERT_FALSE(app_->window()->left()->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), holder);
    // Leaving fullscreen while the panel is away gives it back too.
    clock_->advance(AUTO_HIDE_DELAY);
    ASSERT_TRUE(app_->window()->left()->isHidden());
    app_->fullscreen().exit_fullscreen();
    EXPECT_EQ(QApplication::focusWidget(), holder);
  }
}

TEST_F(ListKeysTest, OffscreenKeysAreNamedByTheQtKey) {
  EXPECT_EQ(platform_key_source(), KeySource::qt_key);
}

}  // namespace
}  // namespace kestro
