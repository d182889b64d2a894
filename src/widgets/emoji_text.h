#pragma once
// Emoji drawn in colour. Qt takes a character from the first font of a widget's families that has
// it, then from the system's fallback order; both can give an emoji to a one-colour font (the text
// font's own ℹ, or a symbols font that fontconfig ranks before the colour emoji font for ⭐). Here
// every emoji of a text is laid out in the colour emoji font, and the rest in the widget's font.
// Naming the colour font among the widget's families would not do: a family that is only a
// substitute ("Segoe UI" where it is not installed) counts as missing, so the emoji font, which
// has digits and the space, would take those too; and a text font named outright is asked for
// every script of the channel names, which it lacks.

#include <QFont>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QTextLayout>

class QPainter;

namespace kestro {

// The colour emoji font of the platform.
QString emoji_family();

// `font` with the colour emoji font behind the family it resolves to, for text that Qt lays out
// itself (the information boxes): its emoji come from the colour font, everything the text font
// has from the text font.
QFont with_emoji_fallback(const QFont& font);

// The parts of `text` that are emoji, each in the colour emoji font at `font`'s size (its one,
// regular face): a character that is emoji by default, any emoji character above Latin-1 (ℹ, ⏮
// and 🖥 are emoji with a text default), or one asked for by U+FE0F or a keycap, with what joins
// it (variation selectors, skin tones, zero-width joiners, tags, a flag's second letter). U+FE0E
// keeps a character as text.
QList<QTextLayout::FormatRange> emoji_ranges(const QString& text, const QFont& font);

// One line of text laid out with its emoji in colour.
class EmojiText {
 public:
  EmojiText(const QString& text, const QFont& font);
  EmojiText(const EmojiText&) = delete;
  EmojiText& operator=(const EmojiText&) = delete;

  qreal width() const { return width_; }
  // The line's height: the tallest of the fonts its characters come from, as Qt measures a text.
  qreal height() const { return height_; }
  // Draws in the painter's pen with the line's baseline at `baseline`.
  void draw(QPainter& painter, qreal left, qreal baseline) const;
  // Draws in the painter's pen centred upright in `rect` and placed sideways by `alignment`, as
  // the style places a widget's text.
  void draw(QPainter& painter, const QRect& rect, Qt::Alignment alignment) const;

 private:
  QTextLayout layout_;
  qreal width_ = 0;
  qreal height_ = 0;
  qreal ascent_ = 0;
};

// A button whose text shows its emoji in colour; otherwise a QPushButton. Under the pointer it
// takes the original toolkit's active colours, and while pressed its 1-pixel border sinks, as the
// toolkit's classic button does on X11; elsewhere it keeps the look its style sheet gives it.
class EmojiButton final : public QPushButton {
 public:
  explicit EmojiButton(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The first button went down here and is still held; Qt then sends no leave until the release.
  bool held_ = false;
};

// A one-line plain-text label whose text shows its emoji in colour.
class EmojiLabel final : public QLabel {
 public:
  explicit EmojiLabel(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestro
