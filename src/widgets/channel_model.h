#pragma once
// The channel list's model: the rows on show (`filtered`) as indices into the loaded list, with the
// star of the selected category's favourites. Display texts are made only for rows that are
// painted.

#include <QAbstractListModel>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/name_width.h"
#include "core/channel_rows.h"

namespace kestro {

class ChannelModel final : public QAbstractListModel, public ChannelRows {
 public:
  explicit ChannelModel(QObject* parent = nullptr);

  // `channels` and `filtered` as one: the list that arrived last and the rows on show.
  const ChannelList& channels() const { return *list_; }
  const std::vector<std::uint32_t>& filtered() const { return filtered_; }
  // Changes with every set_channels(), so that what was worked out for one list is not taken for
  // the next.
  std::uint64_t list_generation() const { return list_generation_; }
  // Whether every row of the list is on show: filtered rows are distinct rows of the list.
  bool shows_all() const { return filtered_.size() == list_->size(); }

  void set_channels(std::shared_ptr<const ChannelList> list);  // filtered becomes all of it
  void set_filtered(std::vector<std::uint32_t> rows);
  // Rebuilds every row as a whole, starring the rows whose url is among `starred`.
  void rebuild(const std::vector<std::string>* starred);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // What QAbstractListModel::index() answers, without its virtual rowCount()/columnCount() calls:
  // the view's layout asks for every row's index after each rebuild.
  QModelIndex index(int row, int column = 0,
                    const QModelIndex& parent = QModelIndex()) const override {
    return row >= 0 && column == 0 && row < row_count() && !parent.isValid()
               ? createIndex(row, column)
               : QModelIndex();
  }
  // The row's text, its name cut after DISPLAY_NAME_LIMIT characters with an ellipsis: every
  // paint shapes the whole text, and a name of megabytes would hold the ui thread for minutes.
  QVariant data(const QModelIndex& index, int role) const override;

  int row_count() const override { return static_cast<int>(filtered_.size()); }
  // Views into the list on show, valid until set_channels() replaces it.
  ChannelRef row(int i) const override { return list_->at(filtered_[static_cast<std::size_t>(i)]); }
  std::string row_text(int i) const;
  // The row's name as it shows, without the star: cut after DISPLAY_NAME_LIMIT characters with an
  // ellipsis.
  QString shown_name(int i) const;
  // The rows on show whose names are the widest by the loader's cheap measure, widest first, at
  // most `count`: the only rows the view measures for its sideways range.
  std::vector<int> widest_rows(std::size_t count) const;

 private:
  // Lets the starred URLs be looked up by the views that rows hand out.
  struct UrlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  bool starred(std::string_view url) const { return starred_.find(url) != starred_.end(); }

  std::shared_ptr<const ChannelList> list_;
  std::uint64_t list_generation_ = 0;
  std::vector<std::uint32_t> filtered_;
  std::unordered_set<std::string, UrlHash, std::equal_to<>> starred_;
};

}  // namespace kestro
