/*
 * Keeps a shared channel list and a vector of indices into it, and answers the view's questions
 * about rows through that vector. A new list first puts all its rows on show, and a filter may
 * then replace the indices. Neither step notifies the views; rebuild() does, so it has to follow
 * them.
 */
#include "widgets/channel_model.h"

#include <algorithm>
#include <numeric>

namespace kestro {

namespace {
// The view measures its own copy of this text for the row width, so the two must stay equal.
const std::string STAR = "⭐ ";
}  // namespace

ChannelModel::ChannelModel(QObject* parent)
    : QAbstractListModel(parent), list_(std::make_shared<ChannelList>()) {}

void ChannelModel::set_channels(std::shared_ptr<const ChannelList> list) {
  // A null list becomes an empty one, so list_ can be dereferenced without a check.
  list_ = list ? std::move(list) : std::make_shared<ChannelList>();
  ++list_generation_;
  filtered_.resize(list_->size());
  std::iota(filtered_.begin(), filtered_.end(), 0u);
}

void ChannelModel::set_filtered(std::vector<std::uint32_t> rows) { filtered_ = std::move(rows); }

void ChannelModel::rebuild(const std::vector<std::string>* starred) {
  beginResetModel();
  starred_.clear();
  // The URLs are copied, so the caller's vector need not outlive the call; null stars nothing.
  if (starred != nullptr) starred_.insert(starred->begin(), starred->end());
  endResetModel();
}

int ChannelModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : row_count();
}

std::string ChannelModel::row_text(int i) const {
  const ChannelRef channel = row(i);
  std::string text = starred(channel.url) ? STAR : std::string();
  text += channel.name;
  return text;
}

std::vector<int> ChannelModel::widest_rows(std::size_t count) const {
  // A list that was not measured (a tool's, a test's) is ranked by the length of its names.
  const bool measured = list_->columns.size() == list_->size();
  std::vector<std::pair<std::uint32_t, int>> best;  // (width, row), widest first
  best.reserve(count + 1);
  for (std::size_t r = 0; r < filtered_.size(); ++r) {
    const std::uint32_t i = filtered_[r];
    const std::uint32_t width = measured ? list_->columns[i] : list_->at(i).name.size();
    // Once full, a width equal to the narrowest kept is skipped, so earlier rows win ties. Testing
    // count == 0 first keeps back() off an empty vector.
    if (best.size() == count && (count == 0 || width <= best.back().first)) continue;
    // With count 2 and widths 5, 9, 7, the 7 goes between 9 and 5, then 5 drops out, leaving rows
    // 1 and 2.
    const auto at = std::upper_bound(best.begin(), best.end(), width,
                                     [](std::uint32_t w, const auto& b) { return w > b.first; });
    best.insert(at, {width, static_cast<int>(r)});
    if (best.size() > count) best.pop_back();
  }
  std::vector<int> rows;
  rows.reserve(best.size());
  for (const auto& [width, row] : best) rows.push_back(row);
  return rows;
}

QString ChannelModel::shown_name(int i) const {
  const std::string_view name = row(i).name;
  const std::size_t shown = shown_name_bytes(name);
  QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(shown));
  if (shown < name.size()) text += QStringLiteral("…");
  return text;
}

QVariant ChannelModel::data(const QModelIndex& index, int role) const {
  // row() does not check its index, so stale or foreign rows must be turned away here.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= row_count()) return {};
  const QString name = shown_name(index.row());
  return starred(row(index.row()).url) ? QString::fromStdString(STAR) + name : name;
}

}  // namespace kestro
