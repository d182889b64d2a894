#include "app/channel_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

namespace kestro {

ChannelView::ChannelView(QWidget* parent) : QListView(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);  // a rebuild of 100,000 rows must not measure each one
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setTextElideMode(Qt::ElideNone);
  setDragEnabled(false);
}

void ChannelView::reset_after_rebuild() {
  if (selectionModel() == nullptr) return;
  selectionModel()->clearSelection();
  if (model() != nullptr && model()->rowCount() > 0) {
    selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
  }
  scrollToTop();
  horizontalScrollBar()->setValue(0);
}

int ChannelView::selected_row() const {
  if (selectionModel() == nullptr) return -1;
  const QModelIndexList rows = selectionModel()->selectedIndexes();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void ChannelView::clear_selected() {
  if (selectionModel() != nullptr) selectionModel()->clearSelection();
}

void ChannelView::select_and_report(int row) {
  if (model() == nullptr || row < 0 || row >= model()->rowCount()) return;
  const QModelIndex index = model()->index(row, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
  Q_EMIT row_selected(row);
}

void ChannelView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  drag_row_ = index.isValid() ? index.row() : -1;
  if (index.isValid()) select_and_report(index.row());
}

void ChannelView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && index.row() != drag_row_) {
    drag_row_ = index.row();
    select_and_report(drag_row_);
  }
}

void ChannelView::mouseReleaseEvent(QMouseEvent*) { drag_row_ = -1; }

// A second click of a double-click is one more click on the row.
void ChannelView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void ChannelView::keyPressEvent(QKeyEvent* event) {
  const int rows = model() != nullptr ? model()->rowCount() : 0;
  const int active = currentIndex().isValid() ? currentIndex().row() : 0;
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (rows > 0) {
        const int step = event->key() == Qt::Key_Up ? -1 : 1;
        select_and_report(std::clamp(active + step, 0, rows - 1));
      }
      break;
    case Qt::Key_Space:
      if (rows > 0) select_and_report(active);
      break;
    case Qt::Key_Left:
    case Qt::Key_Right:
      horizontalScrollBar()->triggerAction(event->key() == Qt::Key_Left
                                               ? QAbstractSlider::SliderSingleStepSub
                                               : QAbstractSlider::SliderSingleStepAdd);
      break;
    default:
      QListView::keyPressEvent(event);
      return;
  }
  event->accept();
}

QSize ChannelView::sizeHint() const {
  // 20 average characters wide and 10 rows high before it grows into the remaining height.
  const QFontMetrics metrics(font());
  const int frame = 2 * frameWidth();
  return {20 * metrics.averageCharWidth() + frame, 10 * metrics.height() + frame};
}

}  // namespace kestro
