/*
 * Draws the two-pixel sunken frame as plain one-pixel fills, and supplies the text colour for
 * selected rows.
 */
#include "widgets/tk_look.h"

#include <QPainter>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestro {

void paint_sunken_frame(QPainter& painter, const QRect& outer, bool focused) {
  // Below 4 pixels either way, the frames of opposite sides would overlap.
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
  // The sides skip the corner pixels, already painted by the top and bottom strips.
  painter.fillRect(QRect(x, y + 1, 1, h - 2), ring);
  painter.fillRect(QRect(x + w - 1, y + 1, 1, h - 2), ring);
  const QRect bevel = outer.adjusted(1, 1, -1, -1);
  const int bx = bevel.x();
  const int by = bevel.y();
  const int bw = bevel.width();
  const int bh = bevel.height();
  // For a 10 x 6 `outer` the bevel is 8 x 4; this strip starts one pixel in and is 7 wide, leaving
  // the bottom-left corner to the dark edge.
  painter.fillRect(QRect(bx + 1, by + bh - 1, bw - 1, 1), BEVEL_LIGHT);
  painter.fillRect(QRect(bx + bw - 1, by + 1, 1, bh - 1), BEVEL_LIGHT);
  painter.fillRect(QRect(bx, by, bw, 1), BEVEL_DARK);
  painter.fillRect(QRect(bx, by, 1, bh), BEVEL_DARK);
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
