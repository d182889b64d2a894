/*
 * Draws one-pixel bevels and focus rings as plain filled rectangles; the framed variant paints its
 * ring first and passes the rectangle inside it to the bevel painter.
 */
#include "widgets/tk_look.h"

#include <QPainter>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestro {

void paint_border(QPainter& painter, const QRect& box, const QColor& top_left,
                  const QColor& bottom_right) {
  if (box.width() < 2 || box.height() < 2) return;
  const int x = box.x();
  const int y = box.y();
  const int w = box.width();
  const int h = box.height();
  // These two lines start one pixel in, which leaves the top-right and bottom-left corners to
  // top_left: in a box 4 wide and 3 high the bottom line is 3 pixels long and the right one 2.
  painter.fillRect(QRect(x + 1, y + h - 1, w - 1, 1), bottom_right);
  painter.fillRect(QRect(x + w - 1, y + 1, 1, h - 1), bottom_right);
  painter.fillRect(QRect(x, y, w, 1), top_left);
  painter.fillRect(QRect(x, y, 1, h), top_left);
}

void paint_sunken_frame(QPainter& painter, const QRect& outer, bool focused) {
  // Ring and bevel take two pixels at each edge, so a box under 4 pixels either way gets nothing.
  if (outer.width() < 2 * SUNKEN_FRAME_WIDTH || outer.height() < 2 * SUNKEN_FRAME_WIDTH) return;
  painter.save();
  painter.setPen(Qt::NoPen);
  const QColor ring = focused ? FOCUS_RING : NO_FOCUS_RING;
  const int x = outer.x();
  const int y = outer.y();
  const int w = outer.width();
  const int h = outer.height();
  painter.fillRect(QRect(x, y, w, 1), ring);
  painter.fillRect(QRect(x, y + h - 1, w, 1), ring);
  painter.fillRect(QRect(x, y + 1, 1, h - 2), ring);
  painter.fillRect(QRect(x + w - 1, y + 1, 1, h - 2), ring);
  paint_border(painter, outer.adjusted(1, 1, -1, -1), BEVEL_DARK, BEVEL_LIGHT);
  painter.restore();
}

QColor selected_row_text() {
#ifdef _WIN32
  const DWORD colour = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
  return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
#else
  return QColor(0x00, 0x00, 0x00);
#endif
}

}  // namespace kestro
