/*
 * Passes keyboard focus to the window while a panel is hidden and back afterwards, through one
 * remembered widget set before hiding and cleared after showing.
 */
#include "widgets/panel_focus.h"

#include <QApplication>
#include <QWidget>

namespace kestro {

void PanelFocus::before_hide(QWidget* panel, QWidget* window) {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || !panel->isAncestorOf(focused)) return;
  had_focus_ = focused;
  window->setFocus(Qt::OtherFocusReason);
}

void PanelFocus::after_show(QWidget* window) {
  QWidget* focused = QApplication::focusWidget();
  // The QPointer reads null if the widget was destroyed meanwhile.
  if (had_focus_ != nullptr && (focused == nullptr || focused == window)) {
    had_focus_->setFocus(Qt::OtherFocusReason);
  }
  had_focus_ = nullptr;
}

}  // namespace kestro
