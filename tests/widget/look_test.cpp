// What the panel looks like where the program names no look of its own: the original toolkit's
// defaults on X11 (the entry's and the list's border and focus ring).
// Pixels are read from the widgets as they paint.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <string>

#include "app/channel_view.h"
#include "main_window_fixture.h"

namespace kestro {
namespace {

std::string hex(QRgb rgb) { return QColor(rgb).name().toStdString(); }

QImage picture_of(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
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

}  // namespace
}  // namespace kestro
