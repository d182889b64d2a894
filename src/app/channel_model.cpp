#include "app/channel_model.h"

#include <numeric>

namespace kestro {

namespace {
const std::string STAR = "⭐ ";
}

ChannelModel::ChannelModel(QObject* parent)
    : QAbstractListModel(parent), list_(std::make_shared<ChannelList>()) {}

void ChannelModel::set_channels(std::shared_ptr<const ChannelList> list) {
  list_ = list ? std::move(list) : std::make_shared<ChannelList>();
  filtered_.resize(list_->size());
  std::iota(filtered_.begin(), filtered_.end(), 0u);
}

void ChannelModel::set_filtered(std::vector<std::uint32_t> rows) { filtered_ = std::move(rows); }

void ChannelModel::rebuild(const std::vector<std::string>* starred) {
  beginResetModel();
  starred_.clear();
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

QVariant ChannelModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= row_count()) return {};
  return QString::fromStdString(row_text(index.row()));
}

}  // namespace kestro
