#include "widgets/channel_view.h"

#include <QApplication>
#include <QHoverEvent>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <climits>
#include <cmath>

#include "widgets/channel_model.h"
#include "widgets/emoji_text.h"
#include "widgets/tk_look.h"

namespace kestro {

namespace {

// The rows measured for the sideways range: the widest by the loader's cheap measure, enough to
// make up for where it and the font disagree.
constexpr std::size_t MEASURED_ROWS = 8;

const QString STAR = QStringLiteral("⭐ ");

// One letter of every script a channel name may come in, the favourite star, and Latin ascenders
// and descenders: the tallest line the list font can make with its fallback fonts.
const QString EVERY_SCRIPT = QStringLiteral(
    "Agjy \u2b50 \u0915 \u0995 \u0b95 \u0c15 \u0d15 \u0c95 \u0a95 \u0a15 \u0b15 \u0643");

}  // namespace

// Rows take one height and one baseline whatever their script, and one width: the widest row's.
// The list sizes every row like its first one, so a first row in a script with a short line
// would squeeze all the others and one with a tall line would stretch them; the
// height here depends on the font alone, and the width is set to the widest row on show so that
// the sideways range covers every name. The style would also centre each row's line by the fonts
// it falls back to, so a row with a star or in another script would sit higher than its
// neighbours: the text is drawn on the list font's own baseline instead. The active row shows no
// focus frame: the list keeps the focus through clicks on the buttons, and its active row shows
// nothing of it.
class RowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    item.state &= ~QStyle::State_HasFocus;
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
    EmojiText(text, item.font).draw(*painter, area.left() + margin, baseline);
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
    return {std::max(size.width(), width_), size.height()};
  }

  void set_width(int width) { width_ = width; }
  int width() const { return width_; }

 private:
  int width_ = 0;
};

ChannelView::ChannelView(QWidget* parent) : QListView(parent), delegate_(new RowDelegate(this)) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);  // whole rows: see updateGeometries
  setItemDelegate(delegate_);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setTextElideMode(Qt::ElideNone);
  setDragEnabled(false);
}

void ChannelView::measure_widest_rows() {
  int widest = 0;
  if (const auto* rows = dynamic_cast<const ChannelModel*>(model())) {
    WholeListWidth& whole = whole_list_width_;
    const bool all = rows->shows_all();
    if (all && whole.width >= 0 && whole.list_generation == rows->list_generation() &&
        whole.font == font()) {
      delegate_->set_width(whole.width);
      return;
    }
    // What the row shows and how it is drawn, so that End stops at the end of a cut name's "…".
    for (const int row : rows->widest_rows(MEASURED_ROWS)) {
      widest = std::max(
          widest, static_cast<int>(std::ceil(EmojiText(rows->shown_name(row), font()).width())));
    }
    // Every row counted as starred, so that a star toggled on later still fits; and the margins
    // the style puts on both sides of an item's text.
    widest += static_cast<int>(std::ceil(EmojiText(STAR, font()).width())) +
              2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
    if (all) whole = {rows->list_generation(), font(), widest};
  }
  delegate_->set_width(widest);
}

void ChannelView::reset_after_rebuild() {
  if (selectionModel() == nullptr) return;
  // Before anything below lays the rows out with the width this sets.
  measure_widest_rows();
  row_size_ = QSize();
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
  // Bringing the row into view scrolls up and down only; the sideways position stays.
  const int sideways = horizontalScrollBar()->value();
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
  horizontalScrollBar()->setValue(sideways);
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
  QScrollBar* sideways = horizontalScrollBar();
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
      sideways->triggerAction(event->key() == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                           : QAbstractSlider::SliderSingleStepAdd);
      break;
    case Qt::Key_Home:
      sideways->setValue(sideways->minimum());
      break;
    case Qt::Key_End:
      sideways->setValue(sideways->maximum());
      break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      // A page up or down, selecting nothing; the row now at the top becomes the active one, from
      // which Up and Down go on.
      verticalScrollBar()->triggerAction(event->key() == Qt::Key_PageUp
                                             ? QAbstractSlider::SliderPageStepSub
                                             : QAbstractSlider::SliderPageStepAdd);
      const QModelIndex top = indexAt(QPoint(1, 1));
      if (top.isValid()) {
        const int at = sideways->value();
        selectionModel()->setCurrentIndex(top, QItemSelectionModel::NoUpdate);
        sideways->setValue(at);
      }
      break;
    }
    default:
      // Every other key is the shortcuts' alone (Tab still moves the focus).
      event->ignore();
      return;
  }
  event->accept();
}

int ChannelView::rows() const { return model() != nullptr ? model()->rowCount(rootIndex()) : 0; }

QSize ChannelView::row_size() const {
  if (!row_size_.isValid()) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex first =
        model() != nullptr ? model()->index(0, 0, rootIndex()) : QModelIndex();
    const QSize size = delegate_->sizeHint(option, first);
    row_size_ = QSize(std::max(0, size.width()), std::max(1, size.height()));
  }
  return row_size_;
}

int ChannelView::row_width() const { return std::max(row_size().width(), viewport()->width()); }

int ChannelView::page_rows() const {
  return std::max(1, viewport()->height() / row_size().height());
}

void ChannelView::setModel(QAbstractItemModel* model) {
  row_size_ = QSize();
  QListView::setModel(model);
}

void ChannelView::reset() {
  row_size_ = QSize();
  QListView::reset();
}

// Nothing to lay out: every place follows from the row size, which is worked out again after a
// new model, a reset, the widest name's measure and a change of font or style (each time it is
// worked out, the first row's text is shaped, which a name of 2000 characters makes costly).
// Laying every row out made each rebuild of a long list slow (see docs/benchmarks.md, Notes
// behind the code).
void ChannelView::doItemsLayout() { QAbstractItemView::doItemsLayout(); }

void ChannelView::updateGeometries() {
  QAbstractItemView::updateGeometries();
  // Scrolled by whole rows up and down, the last row whole at the bottom.
  QScrollBar* upright = verticalScrollBar();
  const int page = page_rows();
  upright->setSingleStep(1);
  upright->setPageStep(page);
  upright->setRange(0, std::max(0, rows() - page));
  // Sideways by pixels over the widest name; Left and Right by one character.
  QScrollBar* sideways = horizontalScrollBar();
  sideways->setPageStep(std::max(1, viewport()->width()));
  sideways->setRange(0, std::max(0, row_size().width() - viewport()->width()));
  sideways->setSingleStep(QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')));
}

void ChannelView::scrollContentsBy(int dx, int dy) {
  // The upright scroll bar counts rows, the viewport moves by pixels.
  const qint64 pixels = static_cast<qint64>(dy) * row_size().height();
  if (pixels > viewport()->height() || -pixels > viewport()->height()) {
    viewport()->update();  // a jump past a screen: nothing to move
    QAbstractItemView::scrollContentsBy(dx, 0);
    return;
  }
  QAbstractItemView::scrollContentsBy(dx, static_cast<int>(pixels));
}

bool ChannelView::event(QEvent* event) {
  const bool handled = QListView::event(event);
  // The frame is painted here, around the viewport; the toolkit's ring and bevel go over it.
  if (event->type() == QEvent::Paint) {
    QPainter painter(this);
    paint_sunken_frame(painter, rect(), hasFocus());
  }
  return handled;
}

void ChannelView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  update();  // the ring, outside the viewport
}

void ChannelView::focusOutEvent(QFocusEvent* event) {
  QListView::focusOutEvent(event);
  update();
}

bool ChannelView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
      hover_ = static_cast<QHoverEvent*>(event)->position().toPoint();
      hovered_ = true;
      break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
      hovered_ = false;
      break;
    default:
      break;
  }
  return QListView::viewportEvent(event);
}

void ChannelView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    row_size_ = QSize();
  }
  QListView::changeEvent(event);
}

int ChannelView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int ChannelView::verticalOffset() const {
  const qint64 offset = static_cast<qint64>(verticalScrollBar()->value()) * row_size().height();
  return static_cast<int>(std::min<qint64>(offset, INT_MAX / 2));
}

QRect ChannelView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.column() != 0 ||
      index.parent() != rootIndex() || index.row() >= rows()) {
    return {};
  }
  const int height = row_size().height();
  const qint64 top = static_cast<qint64>(index.row()) * height - verticalOffset();
  return {-horizontalOffset(), static_cast<int>(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)),
          row_width(), height};
}

QModelIndex ChannelView::indexAt(const QPoint& point) const {
  const int count = rows();
  if (count == 0 || point.x() + horizontalOffset() < 0 ||
      point.x() + horizontalOffset() >= row_width()) {
    return {};
  }
  const qint64 y = static_cast<qint64>(point.y()) + verticalOffset();
  if (y < 0) return {};
  const qint64 row = y / row_size().height();
  return row < count ? model()->index(static_cast<int>(row), 0, rootIndex()) : QModelIndex();
}

void ChannelView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != model() || index.row() >= rows()) return;
  const int row = index.row();
  const int page = page_rows();
  QScrollBar* upright = verticalScrollBar();
  const int top = upright->value();
  switch (hint) {
    case EnsureVisible:
      if (row < top) {
        upright->setValue(row);
      } else if (row >= top + page) {
        upright->setValue(row - page + 1);
      }
      break;
    case PositionAtTop:
      upright->setValue(row);
      break;
    case PositionAtBottom:
      upright->setValue(row - page + 1);
      break;
    case PositionAtCenter:
      upright->setValue(row - page / 2);
      break;
  }
}

QModelIndex ChannelView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = rows();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return model()->index(0, 0, rootIndex());
  int row = current.row();
  switch (action) {
    case MoveUp:
    case MovePrevious:
      --row;
      break;
    case MoveDown:
    case MoveNext:
      ++row;
      break;
    case MovePageUp:
      row -= page_rows();
      break;
    case MovePageDown:
      row += page_rows();
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = count - 1;
      break;
    case MoveLeft:
    case MoveRight:
      break;
  }
  return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

void ChannelView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (selectionModel() == nullptr) return;
  const QRect area = rect.normalized();
  const QModelIndex first = indexAt(QPoint(area.left(), area.top()));
  const QModelIndex last = indexAt(QPoint(area.left(), area.bottom()));
  if (!first.isValid() || !last.isValid()) {
    selectionModel()->select(QItemSelection(), command);
    return;
  }
  selectionModel()->select(QItemSelection(first, last), command);
}

QRegion ChannelView::visualRegionForSelection(const QItemSelection& selection) const {
  // Only what is on show: a selection of every row must not make a rectangle per row.
  const int top = verticalScrollBar()->value();
  const int bottom = std::min(rows() - 1, top + page_rows());
  QRegion region;
  for (const QItemSelectionRange& range : selection) {
    if (range.parent() != rootIndex() || range.left() > 0) continue;
    const int first = std::max(range.top(), top);
    const int last = std::min(range.bottom(), bottom);
    if (first > last) continue;
    const QRect from = visualRect(model()->index(first, 0, rootIndex()));
    const QRect to = visualRect(model()->index(last, 0, rootIndex()));
    region += from.united(to);
  }
  return region;
}

void ChannelView::paintEvent(QPaintEvent* event) {
  const int count = rows();
  if (count == 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  QPainter painter(viewport());
  const int height = row_size().height();
  const qint64 offset = verticalOffset();
  const QRect area = event->rect();
  const int first = static_cast<int>(std::clamp<qint64>((area.top() + offset) / height, 0, count));
  const int last =
      static_cast<int>(std::clamp<qint64>((area.bottom() + offset) / height, -1, count - 1));
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QModelIndex hover = hovered_ ? indexAt(hover_) : QModelIndex();
  const QStyle::State state = option.state;
  const bool enabled = (state & QStyle::State_Enabled) != 0;
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    option.rect = visualRect(index);
    option.state = state;
    if (selectionModel() != nullptr && selectionModel()->isSelected(index)) {
      option.state |= QStyle::State_Selected;
    }
    if (enabled) {
      const bool row_enabled = (model()->flags(index) & Qt::ItemIsEnabled) != 0;
      if (!row_enabled) option.state &= ~QStyle::State_Enabled;
      option.palette.setCurrentColorGroup(row_enabled ? QPalette::Normal : QPalette::Disabled);
    }
    if (focus && current == index) option.state |= QStyle::State_HasFocus;
    option.state.setFlag(QStyle::State_MouseOver, index == hover);
    delegate_->paint(&painter, option, index);
  }
}

QSize ChannelView::sizeHint() const {
  // 20 average characters wide and 10 rows high before it grows into the remaining height.
  const QFontMetrics metrics(font());
  const int frame = 2 * frameWidth();
  return {20 * metrics.averageCharWidth() + frame, 10 * metrics.height() + frame};
}

}  // namespace kestro
