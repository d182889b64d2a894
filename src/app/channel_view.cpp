#include "app/channel_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace kestro {

namespace {

// One letter of every script a channel name may come in, the favourite star, and Latin ascenders
// and descenders: the tallest line the list font can make with its fallback fonts.
const QString EVERY_SCRIPT = QStringLiteral(
    "Agjy \u2b50 \u0915 \u0995 \u0b95 \u0c15 \u0d15 \u0c95 \u0a95 \u0a15 \u0b15 \u0643");

// Rows take one height and one baseline whatever their script. The list sizes every row like its
// first one (uniform item sizes), so a first row in a script with a short line would squeeze all
// the others and one with a tall line would stretch them; the height here depends on the font
// alone. The style would also centre each row's line by the fonts it falls back to, so a row with
// a star or in another script would sit higher than its neighbours: the text is drawn on the
// list font's own baseline instead.
class RowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear();
    const QWidget* widget = item.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);  // background, selection

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QFontMetrics metrics(item.font);
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (item.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    const bool selected = (item.state & QStyle::State_Selected) != 0;
    painter->save();
    painter->setClipRect(item.rect);
    painter->setFont(item.font);
    painter->setPen(
        item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QPoint(area.left() + margin, baseline), text);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem probe = option;
    initStyleOption(&probe, index);
    probe.text = EVERY_SCRIPT;
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style != nullptr) {
      size.setHeight(
          style->sizeFromContents(QStyle::CT_ItemViewItem, &probe, QSize(), widget).height());
    }
    return size;
  }
};

}  // namespace

ChannelView::ChannelView(QWidget* parent) : QListView(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);  // a rebuild of 100,000 rows must not measure each one
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setTextElideMode(Qt::ElideNone);
  setDragEnabled(false);
  setItemDelegate(new RowDelegate(this));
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
