#include "widgets/emoji_text.h"

#include <unicode/uchar.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextCharFormat>
#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "widgets/tk_look.h"

namespace kestro {

namespace {

constexpr char32_t TEXT_SELECTOR = 0xFE0E;
constexpr char32_t EMOJI_SELECTOR = 0xFE0F;
constexpr char32_t KEYCAP = 0x20E3;
constexpr char32_t JOINER = 0x200D;

struct CodePoint {
  char32_t code = 0;
  qsizetype length = 0;
};

// Needs `i` inside the text. An unpaired surrogate comes back as itself with length 1, so a scan
// moves forward even over broken UTF-16.
CodePoint code_point_at(const QString& text, qsizetype i) {
  const QChar first = text.at(i);
  if (first.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
    return {QChar::surrogateToUcs4(first, text.at(i + 1)), 2};
  }
  return {first.unicode(), 1};
}

bool has(char32_t code, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(code), property) != 0;
}

bool is_tag(char32_t code) { return code >= 0xE0020 && code <= 0xE007F; }

QFont emoji_font(const QFont& font) {
  QFont emoji = font;
  // Named twice for Qt's own font merging. An emoji takes the script of the letters before it, and
  // in a run of an Indian script Qt will not make a font without that script's OpenType tables
  // the run's first font: it takes one of the script's fonts instead, and for the emoji its
  // fallbacks, where a one-colour symbols font ranks first. The second name heads those fallbacks,
  // and a fallback serves any script.
  emoji.setFamilies({emoji_family(), emoji_family()});
  // The colour font has one face: a bold or slanted one would be made up from its pictures.
  emoji.setWeight(QFont::Normal);
  emoji.setItalic(false);
  return emoji;
}

}  // namespace

QString emoji_family() {
#ifdef _WIN32
  return QStringLiteral("Segoe UI Emoji");
#else
  return QStringLiteral("Noto Color Emoji");
#endif
}

QFont with_emoji_fallback(const QFont& font) {
  QFont merged = font;
  // The resolved family, not the asked-for one: a family that is only a substitute counts as
  // missing, and the colour font would then take the digits and spaces as well. The colour font
  // twice for the same reason as in emoji_font().
  merged.setFamilies({QFontInfo(font).family(), emoji_family(), emoji_family()});
  return merged;
}

QList<QTextLayout::FormatRange> emoji_ranges(const QString& text, const QFont& font) {
  QList<QTextLayout::FormatRange> ranges;
  QTextCharFormat format;
  bool format_made = false;
  const qsizetype size = text.size();
  qsizetype i = 0;
  while (i < size) {
    const CodePoint c = code_point_at(text, i);
    const qsizetype after = i + c.length;
    // 0 at the end of the text equals none of the selectors tested below.
    const char32_t next = after < size ? code_point_at(text, after).code : 0;
    // Unicode counts plain digits, # and * as emoji characters, hence the Latin-1 limit: "1" alone
    // stays text, while "1" followed by U+FE0F or U+20E3 is taken.
    const bool emoji =
        next != TEXT_SELECTOR &&
        (has(c.code, UCHAR_EMOJI_PRESENTATION) ||
         (has(c.code, UCHAR_EMOJI) && (c.code > 0xFF || next == EMOJI_SELECTOR || next == KEYCAP)));
    if (!emoji) {
      i = after;
      continue;
    }
    qsizetype end = after;
    // Two regional indicators make one flag. The second clears this, so a third ends the run and
    // starts its own.
    bool flag_half = has(c.code, UCHAR_REGIONAL_INDICATOR);
    while (end < size) {
      const CodePoint d = code_point_at(text, end);
      if (d.code == EMOJI_SELECTOR || d.code == KEYCAP || has(d.code, UCHAR_EMOJI_MODIFIER) ||
          is_tag(d.code)) {
        end += d.length;
      } else if (flag_half && has(d.code, UCHAR_REGIONAL_INDICATOR)) {
        end += d.length;
        flag_half = false;
      } else if (d.code == JOINER && end + 1 < size) {
        // The joiner is one UTF-16 unit and brings in whatever code point follows. Woman, joiner,
        // rocket: `end` goes from 2 to 2 + 1 + 2 = 5. A joiner that ends the text stays outside
        // the run.
        end += 1 + code_point_at(text, end + 1).length;
      } else {
        break;
      }
    }
    // Touching emoji share a range: two of 2 units each give start 0, length 4.
    if (!ranges.isEmpty() && ranges.back().start + ranges.back().length == i) {
      ranges.back().length += static_cast<int>(end - i);
    } else {
      if (!format_made) {
        format.setFont(emoji_font(font));
        format_made = true;
      }
      ranges.append({static_cast<int>(i), static_cast<int>(end - i), format});
    }
    i = end;
  }
  return ranges;
}

EmojiText::EmojiText(const QString& text, const QFont& font) : layout_(text, font) {
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout_.setTextOption(option);
  layout_.setFormats(emoji_ranges(text, font));
  layout_.beginLayout();
  QTextLine line = layout_.createLine();
  if (line.isValid()) line.setPosition(QPointF(0, 0));
  layout_.endLayout();
  // Read only after endLayout(): no line width was set, so the line takes in its text there.
  // Without a valid line the measures stay 0.
  if (line.isValid()) {
    width_ = line.naturalTextWidth();
    height_ = line.height();
    ascent_ = line.ascent();
  }
}

void EmojiText::draw(QPainter& painter, qreal left, qreal baseline) const {
  // QTextLayout draws from the top left corner, so a baseline of 20 with an ascent of 15 starts at
  // 5.
  layout_.draw(&painter, QPointF(left, baseline - ascent_));
}

// Only the horizontal flags count, and anything but centre or right means left. For a rect at 10,
// 100 wide, and text 60 wide, centre starts at 30 and right at 50.
void EmojiText::draw(QPainter& painter, const QRect& rect, Qt::Alignment alignment) const {
  qreal left = rect.left();
  if (alignment & Qt::AlignHCenter) {
    left += (rect.width() - width_) / 2;
  } else if (alignment & Qt::AlignRight) {
    left += rect.width() - width_;
  }
  layout_.draw(&painter, QPointF(left, rect.top() + (rect.height() - height_) / 2));
}

EmojiButton::EmojiButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

QSize EmojiButton::sizeHint() const {
  // QPushButton's own measure, with the text as it is drawn here.
  ensurePolished();
  QStyleOptionButton option;
  initStyleOption(&option);
  const EmojiText line(text().isEmpty() ? QStringLiteral("XXXX") : text(), font());
  // Rounded up so that a fraction of a pixel is not cut off: 40.2 becomes 41.
  const QSize contents(
      static_cast<int>(std::ceil(line.width())),
      std::max(QFontMetrics(font()).height(), static_cast<int>(std::ceil(line.height()))));
  option.rect.setSize(contents);
  return style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, this);
}

void EmojiButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  update();
}

void EmojiButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  update();
}

void EmojiButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) held_ = true;
  QPushButton::mousePressEvent(event);
}

void EmojiButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) held_ = false;
  QPushButton::mouseReleaseEvent(event);
  update();
}

void EmojiButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString shown = option.text;
  option.text.clear();
  // The toolkit's button is active while the pointer is over it, and sunken while pressed there;
  // a press dragged off it leaves it neither until the pointer comes back (Qt's down state
  // follows the pointer while the button is held).
  const bool active = isEnabled() && underMouse() && (!held_ || isDown());
  if (active) {
    painter.fillRect(rect(), ACTIVE_BACKGROUND);
    if (isDown()) paint_border(painter, rect(), ACTIVE_DARK, ACTIVE_LIGHT);
  } else {
    painter.drawControl(QStyle::CE_PushButton, option);  // the button without its text
  }
  option.text = shown;
  QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  if (active) {
    if (isDown()) area.translate(1, 1);  // the toolkit moves a sunken button's text by a pixel
  } else if (option.state & (QStyle::State_On | QStyle::State_Sunken)) {
    area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                   style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
  }
  const EmojiText line(shown, font());
  painter.setPen(active ? ACTIVE_FOREGROUND
                        : palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                          QPalette::ButtonText));
  line.draw(painter, area, Qt::AlignHCenter);
}

// The text is laid out literally, so markup would show as typed.
EmojiLabel::EmojiLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

QSize EmojiLabel::sizeHint() const {
  ensurePolished();
  const EmojiText line(text(), font());
  const int extra = 2 * margin();
  // paintEvent() takes the same margin and contents margins off again; a margin of 3 adds 6 each
  // way.
  return QSize(static_cast<int>(std::ceil(line.width())) + extra,
               std::max(QFontMetrics(font()).height(), static_cast<int>(std::ceil(line.height()))) +
                   extra)
      .grownBy(contentsMargins());
}

void EmojiLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const EmojiText line(text(), font());
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  // visualAlignment() swaps left and right for right-to-left layouts, which draw() does not do
  // itself.
  line.draw(painter, area, QStyle::visualAlignment(layoutDirection(), alignment()));
}

}  // namespace kestro
