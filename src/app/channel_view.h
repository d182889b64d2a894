#pragma once
// The channel list box. It reports a selection (`row_selected`) on every click on a row, the
// selected one included, on each row passed while dragging, and on Up, Down and space while it has
// the focus; those are the moments a channel starts.

#include <QListView>

class QKeyEvent;
class QMouseEvent;

namespace kestro {

class ChannelView final : public QListView {
  Q_OBJECT
 public:
  explicit ChannelView(QWidget* parent = nullptr);

  // After a rebuild: no selection, first row active, scrolled to the top.
  void reset_after_rebuild();
  // The selected row, or -1.
  int selected_row() const;
  void clear_selected();

 Q_SIGNALS:
  void row_selected(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QSize sizeHint() const override;

 private:
  void select_and_report(int row);

  int drag_row_ = -1;
};

}  // namespace kestro
