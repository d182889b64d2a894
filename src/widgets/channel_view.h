#pragma once
// The channel list box. It reports a selection (`row_selected`) on every click on a row, the
// selected one included, on each row passed while dragging, and on Up, Down and space while it has
// the focus; those are the moments a channel starts. Its other keys only move the view: Left and
// Right scroll sideways by a character, Home and End to the start and the end of the widest text,
// PageUp and PageDown by a page. Typed letters do nothing.

#include <QFont>
#include <QListView>
#include <cstdint>

class QKeyEvent;
class QMouseEvent;

namespace kestro {

class RowDelegate;

class ChannelView final : public QListView {
  Q_OBJECT
 public:
  explicit ChannelView(QWidget* parent = nullptr);

  // After a rebuild: no selection, first row active, scrolled to the top, and a sideways range
  // that covers the widest row on show.
  void reset_after_rebuild();
  // The selected row, or -1.
  int selected_row() const;
  void clear_selected();
  void keyboardSearch(const QString&) override {}  // letters never move the highlight
  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void setModel(QAbstractItemModel* model) override;
  void reset() override;

 Q_SIGNALS:
  void row_selected(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QSize sizeHint() const override;

  // Rows of one size, row r at r row heights, every place worked out rather than laid out: the
  // list's own layout visits every row on each rebuild, 100,000 of them for a search emptied.
  void doItemsLayout() override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;

 private:
  void select_and_report(int row);
  void measure_widest_rows();
  int rows() const;
  // Every row's size: the first row's, as the delegate gives it (one height for every script, the
  // widest name's width).
  QSize row_size() const;
  int row_width() const;
  // The rows that fit whole into the viewport, at least one.
  int page_rows() const;

  mutable QSize row_size_;  // worked out when first needed after a layout
  // Where the pointer hovers over the rows, if it does.
  QPoint hover_;
  bool hovered_ = false;

  RowDelegate* delegate_;
  // The widest row of a whole list, which every emptying of the search field would measure again.
  struct WholeListWidth {
    std::uint64_t list_generation = 0;
    QFont font;
    int width = -1;
  } whole_list_width_;
  int drag_row_ = -1;
};

}  // namespace kestro
