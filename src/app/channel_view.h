#pragma once
// The channel list box. It reports a selection (`row_selected`) on every click on a row, the
// selected one included, on each row passed while dragging, and on Up, Down and space while it has
// the focus; those are the moments a channel starts. Its other keys only move the view: Left and
// Right scroll sideways by a character, Home and End to the start and the end of the widest name,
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

 Q_SIGNALS:
  void row_selected(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void updateGeometries() override;
  QSize sizeHint() const override;

 private:
  void select_and_report(int row);
  void measure_widest_rows();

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
