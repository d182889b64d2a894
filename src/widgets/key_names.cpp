#include "widgets/key_names.h"

#include <QGuiApplication>
#include <QKeyEvent>

#ifdef KESTRO_X11_KEYSYMS
#include "rules/keys.h"
#endif

namespace kestro {

namespace {

// The X11 name of the key from the Qt key: what xcb would have sent for the same key press.
std::string name_from_qt_key(const QKeyEvent& event) {
  // On macOS Qt marks every arrow key as a keypad key, so the arrows ignore the flag.
  const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
  const int key = event.key();
  switch (key) {
    case Qt::Key_Right:
      return "Right";
    case Qt::Key_Left:
      return "Left";
    case Qt::Key_Up:
      return "Up";
    case Qt::Key_Down:
      return "Down";
    case Qt::Key_Space:
      return "space";
    case Qt::Key_F11:
      return "F11";
    case Qt::Key_Escape:
      return "Escape";
    case Qt::Key_Plus:
      return keypad ? "KP_Add" : "plus";
    case Qt::Key_Minus:
      return keypad ? "KP_Subtract" : "minus";
    case Qt::Key_Equal:
      return keypad ? "KP_Equal" : "equal";
    case Qt::Key_Underscore:
      return "underscore";
    default:
      break;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    // Shift makes the capital keysym; the text tells it best (Caps Lock), else the modifier does
    // (with Control held the text is a control character).
    const char lower = static_cast<char>('a' + (key - Qt::Key_A));
    const QString text = event.text();
    bool capital = event.modifiers().testFlag(Qt::ShiftModifier);
    if (text.size() == 1 && text.at(0).toLower() == QLatin1Char(lower)) {
      capital = text.at(0).isUpper();
    }
    return std::string(1, capital ? static_cast<char>(lower - 'a' + 'A') : lower);
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    const std::string digit(1, static_cast<char>('0' + (key - Qt::Key_0)));
    return keypad ? "KP_" + digit : digit;
  }
  return {};
}

}  // namespace

KeySource platform_key_source() {
#ifdef KESTRO_X11_KEYSYMS
  if (QGuiApplication::platformName() == QLatin1String("xcb")) return KeySource::x11_keysym;
#endif
  return KeySource::qt_key;
}

std::string keysym_of(const QKeyEvent& event, KeySource source) {
#ifdef KESTRO_X11_KEYSYMS
  if (source == KeySource::x11_keysym && event.nativeVirtualKey() != 0) {
    std::string name = keysym_name(event.nativeVirtualKey());
    if (!name.empty()) return name;
  }
#else
  (void)source;
#endif
  return name_from_qt_key(event);
}

std::string keysym_of(const QKeyEvent& event) { return keysym_of(event, platform_key_source()); }

}  // namespace kestro
