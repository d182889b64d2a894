#pragma once
// Keeps the keyboard focus of the control panel across its auto-hide: the search field or the
// list that had it has it again when the panel comes back.

#include <QPointer>

class QWidget;

namespace kestro {

class PanelFocus {
 public:
  // Before `panel` is removed: remembers its focused widget and gives the focus to `window`
  // meanwhile, so that keys reach only the shortcuts and no other widget is picked in its place.
  void before_hide(QWidget* panel, QWidget* window);
  // After `panel` is placed again: the remembered widget gets the focus back, unless the user has
  // given it to another widget meanwhile.
  void after_show(QWidget* window);

 private:
  QPointer<QWidget> had_focus_;
};

}  // namespace kestro
