// What the panel looks like where the program names no look of its own: the original toolkit's
// defaults on X11 (the entry's and the list's border and focus ring, the selected row's text, the
// themed scale's trough, slider and pointer bindings, the classic button under the pointer), and
// emoji in colour after every script. Pixels are read from the widgets as they paint.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "main_window_fixture.h"
#include "widgets/channel_view.h"
#include "widgets/emoji_text.h"
#include "widgets/volume_slider.h"

namespace kestro {
namespace {

std::string hex(QRgb rgb) { return QColor(rgb).name().toStdString(); }

QImage picture_of(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How far `pixel` lies from every blend of `background` and `text`: a glyph drawn in one colour
// (a one-colour font, whatever its pen) gives only such blends.
int off_the_blend(QRgb pixel, QColor background, QColor text) {
  const int p[] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
  const int b[] = {background.red(), background.green(), background.blue()};
  const int t[] = {text.red(), text.green(), text.blue()};
  int best = 1 << 30;
  for (int step = 0; step <= 64; ++step) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      const int blend = b[c] + (t[c] - b[c]) * step / 64;
      worst = std::max(worst, std::abs(p[c] - blend));
    }
    best = std::min(best, worst);
  }
  return best;
}

class LookTest : public MainWindowTest {};

// The toolkit's entry and list box: a 1-pixel ring, #d9d9d9 without the focus and #000000 with
// it, and inside it a 1-pixel sunken bevel, its top and left edges (and both corners they run
// into) #3f3f3f, its bottom and right #7f7f7f, the shades wish draws against a black background.
TEST_F(LookTest, SearchFieldAndListHaveTheToolkitsSunkenBorderAndFocusRing) {
  arrive(numbered(3));
  reveal();
  struct Case {
    const char* widget;
    bool focused;
  };
  for (const Case c : {Case{"search", false}, Case{"search", true}, Case{"listbox", false},
                       Case{"listbox", true}}) {
    SCOPED_TRACE(std::string(c.widget) + (c.focused ? " focused" : " not focused"));
    QWidget* widget = std::string(c.widget) == "search"
                          ? static_cast<QWidget*>(app_->window()->search())
                          : static_cast<QWidget*>(app_->window()->listbox());
    if (c.focused) {
      widget->setFocus();
      ASSERT_TRUE(widget->hasFocus());
    } else {
      app_->window()->setFocus();
      ASSERT_FALSE(widget->hasFocus());
    }
    const QImage image = picture_of(widget);
    const int w = image.width();
    const int h = image.height();
    const std::string ring = c.focused ? "#000000" : "#d9d9d9";
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(hex(image.pixel(x, 0)), ring) << "top ring at x=" << x;
      ASSERT_EQ(hex(image.pixel(x, h - 1)), ring) << "bottom ring at x=" << x;
    }
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(hex(image.pixel(0, y)), ring) << "left ring at y=" << y;
      ASSERT_EQ(hex(image.pixel(w - 1, y)), ring) << "right ring at y=" << y;
    }
    for (int x = 1; x < w - 1; ++x) {
      ASSERT_EQ(hex(image.pixel(x, 1)), "#3f3f3f") << "top bevel at x=" << x;
      if (x > 1) {
        ASSERT_EQ(hex(image.pixel(x, h - 2)), "#7f7f7f") << "bottom bevel at x=" << x;
      }
    }
    for (int y = 1; y < h - 1; ++y) {
      ASSERT_EQ(hex(image.pixel(1, y)), "#3f3f3f") << "left bevel at y=" << y;
      if (y > 1) {
        ASSERT_EQ(hex(image.pixel(w - 2, y)), "#7f7f7f") << "right bevel at y=" << y;
      }
    }
    // Inside, the widget's own black, right up to the bevel.
    EXPECT_EQ(hex(image.pixel(w - 3, 2)), "#000000");
    EXPECT_EQ(hex(image.pixel(w - 3, h - 3)), "#000000");
  }
}

// Tk's rule for the entry's natural height: the font's line and, above and below, the ring, the
// bevel and a pixel of room.
TEST_F(LookTest, SearchFieldIsAsTallAsTheToolkitsEntry) {
  QLineEdit* search = app_->window()->search();
  EXPECT_EQ(search->sizeHint().height(), QFontMetrics(search->font()).height() + 2 * 3);
}

// The selected row: the program's cyan behind the toolkit's select foreground, black on X11
// (white, Qt's own highlighted text here, was what the program drew before).
TEST_F(LookTest, SelectedRowTextIsBlackOnCyan) {
  arrive({{"Aaj Tak", "http://127.0.0.1/a", "", ""}, {"DD NEWS", "http://127.0.0.1/b", "", ""}});
  reveal();
  click_row(1);
  ChannelView* list = app_->window()->listbox();
  QTest::mouseMove(app_->window()->video(), QPoint(40, 40));  // no hover on the row
  QApplication::processEvents();
  const QImage row = picture_of(list->viewport()).copy(list->visualRect(app_->model().index(1, 0)));
  const QColor cyan(0x00, 0xe5, 0xff);
  int text = 0;
  int darkest = 255;
  for (int y = 0; y < row.height(); ++y) {
    for (int x = 0; x < row.width(); ++x) {
      const QRgb p = row.pixel(x, y);
      ASSERT_LE(off_the_blend(p, cyan, Qt::black), 8)
          << "at " << x << "," << y << ": " << hex(p) << " is no blend of cyan and black";
      if (p != cyan.rgb()) ++text;
      darkest = std::min(darkest, std::max({qRed(p), qGreen(p), qBlue(p)}));
    }
  }
  EXPECT_GT(text, 20) << "no text on the selected row";
  EXPECT_LT(darkest, 40) << "the text is not black";
  EXPECT_EQ(hex(row.pixel(row.width() - 2, row.height() / 2)), "#00e5ff");
}

// A press in the trough moves the slider by 1 toward the pointer, again after 300 ms and then
// every 100 ms while the button is held, past the pointer and up to the end; the engine and the
// label follow each step. A drag puts the slider's middle under the pointer; the wheel does
// nothing.
class SliderTest : public LookTest {
 protected:
  void SetUp() override {
    LookTest::SetUp();
    reveal();
    slider_ = app_->window()->volume_slider();
    ASSERT_EQ(slider_->value(), 75);
  }
  QRect handle() const { return static_cast<VolumeSlider*>(slider_)->slider_box(); }
  // A point of the trough `dx` pixels right (or left) of the handle's edge.
  QPoint trough(int dx) const {
    const QRect h = handle();
    return {dx > 0 ? h.right() + dx : h.left() + dx, h.center().y()};
  }
  std::string last_volume_set() const {
    for (auto it = engine_.calls.rbegin(); it != engine_.calls.rend(); ++it) {
      if (it->rfind("set_volume", 0) == 0) return *it;
    }
    return {};
  }
  QSlider* slider_ = nullptr;
};

TEST_F(SliderTest, TroughPressStepsByOneTowardThePointerAndRepeatsWhileHeld) {
  QTest::mousePress(slider_, Qt::LeftButton, Qt::NoModifier, trough(10));
  EXPECT_EQ(slider_->value(), 76);
  EXPECT_EQ(last_volume_set(), "set_volume 76");
  EXPECT_EQ(app_->window()->volume_label()->text(), QStringLiteral("🔊 76%"));
  struct Step {
    int after_ms;
    int value;
  };
  // Times from the press.
  const Step held[] = {{299, 76}, {300, 77}, {399, 77}, {400, 78}, {500, 79}, {1000, 84}};
  std::int64_t at = 0;
  for (const Step s : held) {
    clock_->advance(s.after_ms - at);
    at = s.after_ms;
    EXPECT_EQ(slider_->value(), s.value) << s.after_ms << " ms after the press";
  }
  EXPECT_EQ(last_volume_set(), "set_volume 84");
  QTest::mouseRelease(slider_, Qt::LeftButton, Qt::NoModifier, trough(10));
  clock_->advance(1000);
  EXPECT_EQ(slider_->value(), 84) << "the release stops it";

  // Left of the handle: down, and on to the end while held.
  QTest::mousePress(slider_, Qt::LeftButton, Qt::NoModifier, trough(-3));
  EXPECT_EQ(slider_->value(), 83);
  clock_->advance(300 + 100 * 90);
  EXPECT_EQ(slider_->value(), 0);
  EXPECT_EQ(app_->window()->volume_label()->text(), QStringLiteral("🔊 0%"));
  QTest::mouseRelease(slider_, Qt::LeftButton, Qt::NoModifier, trough(-3));
  EXPECT_EQ(clock_->pending(), 0u) << "nothing left repeating";
}

TEST_F(SliderTest, AHiddenSliderStopsRepeating) {
  QTest::mousePress(slider_, Qt::LeftButton, Qt::NoModifier, trough(10));
  ASSERT_EQ(slider_->value(), 76);
  app_->window()->left()->hide();  // the panel, hidden while the button is held
  clock_->advance(1000);
  EXPECT_EQ(slider_->value(), 76);
}

// The toolkit's drag: the value under the pointer is the one that puts the slider's middle there,
// counted over the trough less the slider's length (1-pixel border, 30-pixel slider), held at the
// ends. Its themed scale binds no wheel.
TEST_F(SliderTest, DragPutsTheSlidersMiddleUnderThePointerAndTheWheelDoesNothing) {
  const QRect h = handle();
  const int w = slider_->width();
  const auto tk_value = [w](int x) {
    return static_cast<int>(std::clamp(100.0 * (x - 1 - 15) / (w - 2 - 30), 0.0, 100.0));
  };
  QTest::mousePress(slider_, Qt::LeftButton, Qt::NoModifier, h.center() + QPoint(6, 0));
  EXPECT_EQ(slider_->value(), 75) << "a press on the slider does not move it";
  const QPoint to(h.center().x() - 30, h.center().y());
  QTest::mouseMove(slider_, to);
  EXPECT_EQ(slider_->value(), tk_value(to.x()));
  EXPECT_EQ(last_volume_set(), "set_volume " + std::to_string(tk_value(to.x())));
  QTest::mouseMove(slider_, QPoint(-40, to.y()));
  EXPECT_EQ(slider_->value(), 0) << "held at the end";
  QTest::mouseRelease(slider_, Qt::LeftButton, Qt::NoModifier, QPoint(-40, to.y()));
  QTest::mouseMove(slider_, QPoint(w - 5, to.y()));
  EXPECT_EQ(slider_->value(), 0) << "the release ends the drag";
  clock_->advance(1000);
  EXPECT_EQ(slider_->value(), 0) << "a drag does not repeat";

  // The second and third buttons put the slider under the pointer and drag it from there.
  for (const Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton}) {
    const int x = w / 3;
    QTest::mousePress(slider_, button, Qt::NoModifier, QPoint(x, 8));
    EXPECT_EQ(slider_->value(), tk_value(x)) << "button " << button;
    QTest::mouseMove(slider_, QPoint(x + 20, 8));
    EXPECT_EQ(slider_->value(), tk_value(x + 20)) << "button " << button;
    QTest::mouseRelease(slider_, button, Qt::NoModifier, QPoint(x + 20, 8));
    slider_->setValue(0);
  }

  slider_->setValue(50);
  const std::size_t calls = engine_.calls.size();
  for (const int notch : {120, -120, 360}) {
    const QPointF at(handle().center());
    QWheelEvent wheel(at, slider_->mapToGlobal(at), QPoint(), QPoint(0, notch), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider_, &wheel);
    EXPECT_EQ(slider_->value(), 50) << "a wheel turn of " << notch;
  }
  EXPECT_EQ(engine_.calls.size(), calls) << "the wheel set the volume";
}

// The default theme's horizontal scale, as wish draws it with the style's background #0b0b0b: a
// sunken trough of #c3c3c3 the full size of the control (its top and left edge #757575, its bottom
// and right #ffffff), and a raised 30 x 15 slider with a groove across its middle, placed by the
// value over the trough less the slider's length, and nothing filled. Under the pointer the slider
// takes the theme's active background #ececec.
TEST_F(SliderTest, IsTheToolkitsSunkenTroughWithARaisedSlider) {
  EXPECT_EQ(slider_->height(), 17) << "the toolkit's scale is 15 + 2 pixels high";
  struct Case {
    int value;
    bool hovered;
  };
  for (const Case c : {Case{75, false}, Case{0, false}, Case{100, false}, Case{37, false},
                       Case{75, true}, Case{0, true}}) {
    SCOPED_TRACE("value " + std::to_string(c.value) + (c.hovered ? ", hovered" : ""));
    slider_->setValue(c.value);
    // The pointer on the slider, or on the trough away from it.
    const QRect s = handle();
    QTest::mouseMove(slider_,
                     c.hovered ? s.center() : QPoint(s.left() > 40 ? 5 : slider_->width() - 5, 8));
    const QImage image = picture_of(slider_);
    const int w = image.width();
    const int h = image.height();
    const int x0 = 1 + static_cast<int>(c.value / 100.0 * (w - 2 - 30));
    ASSERT_EQ(s, QRect(x0, 1, 30, 15));
    const std::string fill = c.hovered ? "#ececec" : "#0b0b0b";
    const std::string light = c.hovered ? "#ffffff" : "#858585";
    const std::string dark = c.hovered ? "#8e8e8e" : "#484848";
    const auto expected = [&](int x, int y) -> std::string {
      if (y == 0 || x == 0) return "#757575";
      if (y == h - 1 || x == w - 1) return "#ffffff";
      if (x < x0 || x >= x0 + 30) return "#c3c3c3";
      const int sx = x - x0;
      const int sy = y - 1;
      if (sy == 0 || sx == 0 || sx == 15) return light;
      if (sy == 14 || sx == 29 || sx == 14) return dark;
      return fill;
    };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(hex(image.pixel(x, y)), expected(x, y)) << "at " << x << "," << y;
      }
    }
  }
}

int coloured_pixels(const QImage& image, QColor background, QColor text) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      n += off_the_blend(image.pixel(x, y), background, text) > 48;
  }
  return n;
}

QPushButton* button_in(QWidget* panel, const QString& text) {
  for (auto* b : panel->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// Every emoji the panel draws comes from the colour font, whichever one-colour font the fallback
// order names first for it (Noto Sans Symbols2 for ⭐ here) and even where the text font has one
// (ℹ): some of its pixels are not a blend of the widget's background and text colours.
TEST_F(LookTest, EveryEmojiOfThePanelIsDrawnInColour) {
  ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
      << "fonts-noto-color-emoji is not installed";
  arrive({{"Aaj Tak", "http://127.0.0.1/a", "", ""}, {"DD News", "http://127.0.0.1/b", "", ""}});
  reveal();
  const QColor cyan(0x00, 0xe5, 0xff);
  const QColor black(0x00, 0x00, 0x00);
  const QColor panel(0x0b, 0x0b, 0x0b);

  const auto expect_colour = [&](QWidget* widget, const QString& text, QColor background) {
    ASSERT_NE(widget, nullptr) << text.toStdString();
    const int coloured = coloured_pixels(picture_of(widget), background, cyan);
    EXPECT_GE(coloured, 8) << text.toStdString() << ": its emoji is drawn in one colour";
  };
  for (const char* text :
       {"⏮", "⏯", "⏭", "⭐ Favorite", "🖥 Fullscreen", "🔊 Audio Info", "ℹ About", "🔇 Mute"}) {
    const QString name = QString::fromUtf8(text);
    expect_colour(button_in(app_->window()->left(), name), name, black);
  }
  expect_colour(app_->window()->volume_label(), QStringLiteral("🔊 75%"), panel);
  app_->playback().toggle_mute();
  ASSERT_EQ(app_->window()->volume_label()->text(), QStringLiteral("🔇 Muted"));
  expect_colour(app_->window()->volume_label(), QStringLiteral("🔇 Muted"), panel);
  expect_colour(button_in(app_->window()->left(), QStringLiteral("🔈 Unmute")),
                QStringLiteral("🔈 Unmute"), black);

  // The list's star, white text on black; the row without one has nothing but blends.
  click_row(1);
  QTest::mouseClick(button_in(app_->window()->left(), QStringLiteral("⭐ Favorite")),
                    Qt::LeftButton);
  ASSERT_EQ(rows(), (std::vector<std::string>{"Aaj Tak", "⭐ DD News"}));
  ChannelView* list = app_->window()->listbox();
  QApplication::processEvents();
  const QImage shown = picture_of(list->viewport());
  const auto row_picture = [&](int row) {
    return shown.copy(list->visualRect(app_->model().index(row, 0)));
  };
  EXPECT_EQ(coloured_pixels(row_picture(0), black, Qt::white), 0);
  EXPECT_GE(coloured_pixels(row_picture(1), black, Qt::white), 8) << "the star is one colour";
}

// The classic button on X11: while the pointer is over it, -activebackground #ececec and
// -activeforeground #000000; pressed there, its 1-pixel border sinks in the shades of #ececec
// (#8e8e8e on the top and left, #ffffff on the bottom and right) and its text moves a pixel right
// and down; a press dragged off it rises and leaves the button's own look until the pointer comes
// back. The pointer moves through the window, as a real one does, so that the buttons hear it
// enter and leave.
TEST_F(LookTest, ButtonsUnderThePointerTakeTheToolkitsActiveColoursAndSinkWhilePressed) {
  reveal();
  QWindow* window = app_->window()->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint away = app_->window()->video()->mapTo(app_->window(), QPoint(40, 40));
  QTest::mouseMove(window, away);
  const QColor cyan(0x00, 0xe5, 0xff);
  for (const char* text : {"⭐ Favorite", "🖥 Fullscreen", "⏭", "🔇 Mute"}) {
    const QString name = QString::fromUtf8(text);
    SCOPED_TRACE(text);
    QPushButton* button = button_in(app_->window()->left(), name);
    ASSERT_NE(button, nullptr);
    const QPoint centre = button->mapTo(app_->window(), button->rect().center());
    const QRect inner = button->rect().adjusted(1, 1, -1, -1);

    const auto check_idle = [&](const char* when) {
      const QImage idle = picture_of(button);
      EXPECT_EQ(hex(idle.pixel(1, 1)), "#000000") << when;
      EXPECT_EQ(hex(idle.pixel(idle.width() - 1, idle.height() - 1)), "#000000") << when;
      EXPECT_GT(coloured_pixels(idle, Qt::black, cyan), 0) << when << ": the emoji is in colour";
    };
    check_idle("before");

    QTest::mouseMove(window, centre);
    ASSERT_TRUE(button->underMouse());
    const QImage active = picture_of(button);
    // The background to the edge, no border; the text in black, nothing cyan.
    for (const QPoint p : {QPoint(0, 0), QPoint(active.width() - 1, active.height() - 1),
                           QPoint(1, active.height() / 2), QPoint(active.width() - 2, 1)}) {
      EXPECT_EQ(hex(active.pixel(p)), "#ececec") << "active at " << p.x() << "," << p.y();
    }
    int black_text = 0;
    int cyan_text = 0;
    for (int y = 0; y < active.height(); ++y) {
      for (int x = 0; x < active.width(); ++x) {
        const QColor c = active.pixelColor(x, y);
        black_text += c.value() < 60;
        cyan_text +=
            off_the_blend(c.rgb(), QColor(0xec, 0xec, 0xec), cyan) < 20 && c.saturation() > 150;
      }
    }
    if (name.size() > 2) {  // a text besides the emoji
      EXPECT_GT(black_text, 10) << "no black text";
    }
    EXPECT_EQ(cyan_text, 0) << "cyan left under the pointer";

    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(button->isDown());
    const QImage sunken = picture_of(button);
    const int w = sunken.width();
    const int h = sunken.height();
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(hex(sunken.pixel(x, 0)), "#8e8e8e") << "top at " << x;
      if (x > 0) {
        ASSERT_EQ(hex(sunken.pixel(x, h - 1)), "#ffffff") << "bottom at " << x;
      }
    }
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(hex(sunken.pixel(0, y)), "#8e8e8e") << "left at " << y;
      if (y > 0) {
        ASSERT_EQ(hex(sunken.pixel(w - 1, y)), "#ffffff") << "right at " << y;
      }
    }
    EXPECT_EQ(hex(sunken.pixel(inner.left(), inner.top())), "#ececec");
    // Its text a pixel right and down, as the toolkit draws a sunken button's.
    EXPECT_EQ(sunken.copy(inner.adjusted(1, 1, 0, 0)), active.copy(inner.adjusted(0, 0, -1, -1)))
        << "the text did not move by one pixel";

    // Dragged off, released away: no click, and the button's own look again.
    QTest::mouseMove(window, away);
    EXPECT_FALSE(button->isDown());
    check_idle("dragged off");
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, away);
  }
  EXPECT_FALSE(app_->fullscreen().is_fullscreen()) << "a press dragged off clicked a button";
}

// Real channel names in the nine Indian scripts of the categories, each starred and followed by an
// emoji. An emoji takes the script of the letters before it; wherever it stands, its box in the
// row (the star at the text's one end, the emoji at the other) holds saturated colour, which no
// one-colour font drawn in white on black gives.
TEST_F(LookTest, TheStarAndEmojiAfterEveryIndianScriptAreDrawnInColour) {
  ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
      << "fonts-noto-color-emoji is not installed";
  const std::vector<std::string> names = {
      "आज तक 📺",         // Devanagari (Hindi)
      "এবিপি আনন্দ 📺",    // Bengali
      "சன் நியூஸ் 📺",      // Tamil
      "ఈటీవీ తెలుగు 📺",     // Telugu
      "ਪੀਟੀਸੀ ਪੰਜਾਬੀ 📺",  // Gurmukhi (Punjabi)
      "ટીવી9 ગુજરાતી 📺",  // Gujarati
      "ಉದಯ ಟಿವಿ 📺",        // Kannada
      "ഏഷ്യാനെറ്റ് 📺",      // Malayalam
      "جیو نیوز 📺",      // Urdu (Arabic script, right to left)
  };
  std::string json = "{\"All Indian Channels\": [";
  std::vector<Channel> channels;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string url = "http://127.0.0.1/" + std::to_string(i);
    channels.push_back({names[i], url, "", ""});
    json += (i ? ", \"" : "\"") + url + "\"";
  }
  json += "]}";
  std::ofstream(dir_ / "favorites.json") << json;
  start();
  arrive(channels);
  reveal();
  ASSERT_EQ(rows().front(), "⭐ " + names.front());
  ChannelView* list = app_->window()->listbox();
  const int box = static_cast<int>(std::ceil(EmojiText(QStringLiteral("⭐"), list->font()).width()));
  ASSERT_GT(box, 5);
  const auto saturated = [&](const QImage& image, int from, int to) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = std::max(0, from); x < std::min(image.width(), to); ++x) {
        const QColor c = image.pixelColor(x, y);
        n += c.saturation() > 120 && c.value() > 80;
      }
    }
    return n;
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const QModelIndex index = app_->model().index(static_cast<int>(i), 0);
    list->scrollTo(index);
    const QImage row = picture_of(list->viewport()).copy(list->visualRect(index));
    // The text's ends: the first and last columns with anything drawn.
    int first = -1;
    int last = -1;
    for (int x = 0; x < row.width(); ++x) {
      for (int y = 0; y < row.height(); ++y) {
        if (row.pixel(x, y) != QColor(Qt::black).rgb()) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    ASSERT_GE(first, 0) << "nothing drawn";
    ASSERT_LT(last, row.width() - 3) << "the name does not fit the list";
    const bool rtl = QString::fromStdString(names[i]).isRightToLeft();
    const int star_at = rtl ? last + 1 - box : first;
    const int emoji_at = rtl ? first : last + 1 - box;
    EXPECT_GE(saturated(row, star_at, star_at + box), 8) << "the star is drawn in one colour";
    EXPECT_GE(saturated(row, emoji_at, emoji_at + box), 8) << "the emoji is drawn in one colour";
  }
}

// The information boxes lay their text out through Qt itself: a star in a device's name comes out
// in colour too, before any script (the text font's fallbacks rank a one-colour symbols font
// first for it).
TEST_F(LookTest, EmojiInTheAudioDevicesBoxAreDrawnInColour) {
  reveal();
  engine_.devices = std::vector<AudioDevice>{{"⭐ हेडफ़ोन"}, {"⭐ ஸ்பீக்கர்"}, {"⭐ HDMI"}};
  QImage body;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      body = picture_of(label);
    }
    box->accept();
  });
  QTest::mouseClick(button_in(app_->window()->left(), QStringLiteral("🔊 Audio Info")),
                    Qt::LeftButton);
  ASSERT_FALSE(body.isNull()) << "no box with a text";
  // Each line's star: bands of pixel rows that hold saturated colour, one per device.
  int lines_in_colour = 0;
  int band = 0;
  for (int y = 0; y <= body.height(); ++y) {
    int n = 0;
    for (int x = 0; y < body.height() && x < body.width(); ++x) {
      const QColor c = body.pixelColor(x, y);
      n += c.saturation() > 120 && c.value() > 80;
    }
    if (n > 0) {
      band += n;
    } else {
      lines_in_colour += band >= 8;
      band = 0;
    }
  }
  EXPECT_EQ(lines_in_colour, 3) << "an emoji of the box is drawn in one colour";
}

}  // namespace
}  // namespace kestro
