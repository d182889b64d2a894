#include "app/channel_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/channel_model.h"

namespace kestro {

namespace {

// The rows measured for the sideways range: the widest by the loader's cheap measure, enough to
// make up for where it and the font disagree.
constexpr std::size_t MEASURED_ROWS = 8;
// A name longer than this is measured by its start and the rest estimated: shaping a name of
// megabytes would hold the ui thread for seconds.
constexpr qsizetype MEASURED_LENGTH = 2000;

const QString STAR = QStringLiteral("⭐ ");

int text_width(const QFontMetrics& metrics, const QString& text) {
  if (text.size() <= MEASURED_LENGTH) return metrics.horizontalAdvance(text);
  const double part = metrics.horizontalAdvance(text.left(MEASURED_LENGTH));
  return static_cast<int>(std::min(part * static_cast<double>(text.size()) / MEASURED_LENGTH,
                                   static_cast<double>(INT_MAX / 2)));
}

// One letter of every script a channel name may come in, the favourite star, and Latin ascenders
// and descenders: the tallest line the list font can make with its fallback fonts.
const QString EVERY_SCRIPT = QStringLiteral(
    "Agjy \u2b50 \u0915 \u0995 \u0b95 \u0c15 \u0d15 \u0c95 \u0a95 \u0a15 \u0b15 \u0643");

}  // namespace

// Rows take one height and one baseline whatever their script, and one width: the widest row's.
// The list sizes every row like its first one (uniform item sizes), so a first row in a script
// with a short line would squeeze all the others and one with a tall line would stretch them; the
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
    return {std::max(size.width(), width_), size.height()};
  }

  void set_width(int width) { width_ = width; }
  int width() const { return width_; }

 private:
  int width_ = 0;
};

ChannelView::ChannelView(QWidget* parent) : QListView(parent), delegate_(new RowDelegate(this)) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);  // a rebuild of 100,000 rows must not measure each one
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
    const QFontMetrics metrics(font());
    for (const int row : rows->widest_rows(MEASURED_ROWS)) {
      const std::string_view name = rows->row(row).name;
      widest = std::max(
          widest,
          text_width(metrics, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
    }
    // Every row counted as starred, so that a star toggled on later still fits; and the margins
    // the style puts on both sides of an item's text.
    widest += metrics.horizontalAdvance(STAR) +
              2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
    if (all) whole = {rows->list_generation(), font(), widest};
  }
  delegate_->set_width(widest);
}

void ChannelView::reset_after_rebuild() {
  if (selectionModel() == nullptr) return;
  // Before anything below lays the rows out with the width this sets.
  measure_widest_rows();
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

void ChannelView::updateGeometries() {
  // With uniform item sizes the view's own layout makes the contents as wide as the viewport,
  // whatever the rows' width, and paints no row beyond that: it is widened here to the widest row
  // before the scroll range is taken from it.
  QListView::updateGeometries();
  const QSize contents = contentsSize();
  if (contents.width() < delegate_->width()) resizeContents(delegate_->width(), contents.height());
  QScrollBar* sideways = horizontalScrollBar();
  sideways->setRange(0, std::max(0, contentsSize().width() - viewport()->width()));
  // Left and Right scroll by one character, not by the row's whole width.
  sideways->setSingleStep(QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')));
}

QSize ChannelView::sizeHint() const {
  // 20 average characters wide and 10 rows high before it grows into the remaining height.
  const QFontMetrics metrics(font());
  const int frame = 2 * frameWidth();
  return {20 * metrics.averageCharWidth() + frame, 10 * metrics.height() + frame};
}

}  // namespace kestro
