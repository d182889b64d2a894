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

// The themed scale of the toolkit's default theme, horizontal: a sunken trough of -troughcolor the
// whole size of the control, and in it a raised slider of -sliderlength by -sliderthickness in the
// style's background, with a groove across its middle. 1-pixel borders. The shades are the ones Tk
// computes for these colours.
inline constexpr int SCALE_BORDER = 1;
inline constexpr int SLIDER_LENGTH = 30;
inline constexpr int SLIDER_THICKNESS = 15;
inline const QColor TROUGH = QColor(0xc3, 0xc3, 0xc3);
inline const QColor TROUGH_DARK = QColor(0x75, 0x75, 0x75);
inline const QColor TROUGH_LIGHT = QColor(0xff, 0xff, 0xff);
// The slider in the program's style background (#0b0b0b), and under the pointer in the theme's
// active background, which the style's own background does not replace.
inline const QColor SLIDER = QColor(0x0b, 0x0b, 0x0b);
inline const QColor SLIDER_LIGHT = QColor(0x85, 0x85, 0x85);
inline const QColor SLIDER_DARK = QColor(0x48, 0x48, 0x48);

// The classic button under the pointer: -activebackground and -activeforeground on X11, and the
// shades of the 1-pixel sunken border it shows while pressed.
inline const QColor ACTIVE_BACKGROUND = QColor(0xec, 0xec, 0xec);
inline const QColor ACTIVE_FOREGROUND = QColor(0x00, 0x00, 0x00);
inline const QColor ACTIVE_DARK = QColor(0x8e, 0x8e, 0x8e);
inline const QColor ACTIVE_LIGHT = QColor(0xff, 0xff, 0xff);

// A 1-pixel 3-D border on the outermost pixels of `box`: `top_left` on the top and left edges,
// which run into both corners, `bottom_right` on the others (sunken: dark, then light).
void paint_border(QPainter& painter, const QRect& box, const QColor& top_left,
                  const QColor& bottom_right);

// Paints the ring on the outermost pixels of `outer` and the bevel just inside it. The top and
// left edges of the bevel run into both corners, as the toolkit's do.
void paint_sunken_frame(QPainter& painter, const QRect& outer, bool focused);

// The text colour of a selected list row: the toolkit's -selectforeground (black) on X11, the
// system's highlight text colour on Windows.
QColor selected_row_text();

}  // namespace kestro
