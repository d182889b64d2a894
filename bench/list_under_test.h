#pragma once
// The channel list as the main window has it: the model, the view shown at a window-like size, and
// a category with some favourites, so that a rebuild stars rows as in the player.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "widgets/channel_model.h"
#include "widgets/channel_view.h"

namespace kestro::bench {

// Counts the paints of a widget.
class PaintCounter final : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

class ListUnderTest {
 public:
  ListUnderTest() {
    view_.viewport()->installEventFilter(&paint_counter_);
    view_.setModel(&model_);
    view_.resize(300, 600);
    view_.show();
    QApplication::processEvents();
  }

  ChannelModel& model() { return model_; }
  ChannelView& view() { return view_; }

  // Favourites of the selected category: every 1000th channel of `list`.
  void star_some(const ChannelList& list) {
    starred_.clear();
    for (std::size_t i = 0; i < list.size(); i += 1000) starred_.emplace_back(list.at(i).url);
  }

  // refresh_list as the main window runs it.
  void refresh() {
    model_.rebuild(&starred_);
    view_.reset_after_rebuild();
  }

  // What the event loop does next, before the user sees the list: the view's pending layout, if
  // any, and the paint of its viewport.
  void paint() {
    const int before = paint_counter_.paints;
    QApplication::processEvents();
    if (paint_counter_.paints == before) unpainted_ = true;
  }

  // Throws unless the first row is laid out at the top and nothing is selected, the state a
  // refresh must leave, and unless every paint() did paint.
  void check_ready() const {
    if (unpainted_) throw std::logic_error("the event loop did not paint the list");
    if (model_.row_count() == 0) return;
    if (view_.indexAt(QPoint(2, 2)).row() != 0 || view_.selected_row() != -1) {
      throw std::logic_error("the list is not at its first row after a refresh");
    }
  }

 private:
  PaintCounter paint_counter_;  // before the view, which it outlives
  ChannelModel model_;
  ChannelView view_;
  std::vector<std::string> starred_;
  bool unpainted_ = false;
};

}  // namespace kestro::bench
