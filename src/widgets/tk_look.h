#pragma once
// The look the original toolkit gives its entry and list box by default on X11, where the
// program's own look names nothing else: a 1-pixel focus ring, and inside it a 1-pixel sunken
// bevel; the list's selected row in the toolkit's select foreground.

#include <QColor>
#include <QRect>

class QPainter;

namespace kestro {

// The ring and the bevel, one pixel each: what the widget's frame must leave room for.
inline constexpr int SUNKEN_FRAME_WIDTH = 2;

// The ring: -highlightcolor while the widget has the keyboard focus, -highlightbackground when
// not.
inline const QColor FOCUS_RING = QColor(0x00, 0x00, 0x00);
inline const QColor NO_FOCUS_RING = QColor(0xd9, 0xd9, 0xd9);
// The bevel's shades as the toolkit draws them against a black background: the dark one on the
// top and left edges, the light one on the bottom and right.
inline const QColor BEVEL_DARK = QColor(0x3f, 0x3f, 0x3f);
inline const QColor BEVEL_LIGHT = QColor(0x7f, 0x7f, 0x7f);

// Paints the ring on the outermost pixels of `outer` and the bevel just inside it. The top and
// left edges of the bevel run into both corners, as the toolkit's do.
void paint_sunken_frame(QPainter& painter, const QRect& outer, bool focused);

// The text colour of a selected list row: the toolkit's -selectforeground (black) on X11, the
// system's highlight text colour on Windows.
QColor selected_row_text();

}  // namespace kestro
