/*
 * Feeds Qt list views from a shared channel list through filtered_, a vector of row indices, and
 * marks favourites with a star. set_channels and set_filtered swap the data without notifying any
 * view, so rebuild must follow them: its model reset makes views drop the old rows.
 */
#include "app/channel_model.h"

#include <numeric>

namespace kestro {

namespace {
const std::string STAR = "⭐ ";

// The byte length of the first `limit` characters of UTF-8 text (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t limit) {
  // With limit 2, "aéb" gives 3: é takes two bytes, and b is the third character start, met when
  // the count is already 2.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == limit) return i;
  }
  return text.size();
}
}  // namespace

ChannelModel::ChannelModel(QObject* parent)
    : QAbstractListModel(parent), list_(std::make_shared<ChannelList>()) {}

void ChannelModel::set_channels(std::shared_ptr<const ChannelList> list) {
  // A null list becomes an empty one, so list_ can be dereferenced without a check.
  list_ = list ? std::move(list) : std::make_shared<ChannelList>();
  filtered_.resize(list_->size());
  std::iota(filtered_.begin(), filtered_.end(), 0u);
}

void ChannelModel::set_filtered(std::vector<std::uint32_t> rows) { filtered_ = std::move(rows); }

void ChannelModel::rebuild(const std::vector<std::string>* starred) {
  beginResetModel();
  starred_.clear();
  // A null pointer leaves no channel starred.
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
  const ChannelRef channel = row(index.row());
  const std::size_t shown = prefix_bytes(channel.name, DISPLAY_NAME_LIMIT);
  std::string text = starred(channel.url) ? STAR : std::string();
  // The cut falls on a character start, so no UTF-8 sequence is split; the star is not counted in
  // the limit.
  text.append(channel.name, 0, shown);
  if (shown < channel.name.size()) text += "…";
  return QString::fromStdString(text);
}

}  // namespace kestro
