#pragma once
// The loaded channels (the compact records of catalogue/m3u), their names lower-cased once, and the
// search over them.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/m3u/channel_records.h"
#include "core/channel.h"

namespace kestro {

// Full Unicode lower-case mapping with the root locale: one-to-many mappings included (U+0130
// becomes "i" U+0307) and final sigma. Invalid UTF-8 is read as U+FFFD.
std::string lower_text(std::string_view utf8);

// The lower-cased names of a list, one after another in one buffer, in record order.
class LoweredNames {
 public:
  LoweredNames() = default;
  // lower_text() of every record's name. Throws std::length_error past 4 GiB in all.
  static LoweredNames of(const ChannelRecords& records);

  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  // Throws std::out_of_range for i >= size().
  std::string_view operator[](std::size_t i) const {
    if (i >= size()) throw std::out_of_range("LoweredNames: index out of range");
    return std::string_view(text_).substr(starts_[i], starts_[i + 1] - starts_[i]);
  }
  // All names without separators, and where each starts: name i is [start(i), start(i + 1)).
  std::string_view text() const { return text_; }
  std::uint32_t start(std::size_t i) const { return starts_[i]; }

 private:
  std::string text_;
  std::vector<std::uint32_t> starts_;  // size() + 1 entries, or none
};

// One loaded playlist: `channels` in playlist order and, once lower_names() has run, `lowered`
// with the same indices. Rows are read with at() (views, see ChannelRecords::at) and
// lowered_name().
struct ChannelList {
  ChannelRecords channels;
  LoweredNames lowered;
  // How wide each name shows, once measure_names() (catalogue/name_width.h) has run; else empty.
  std::vector<std::uint16_t> columns;

  std::size_t size() const { return channels.size(); }
  bool empty() const { return channels.empty(); }
  ChannelRef at(std::size_t i) const { return channels.at(i); }
  std::string_view lowered_name(std::size_t i) const { return lowered[i]; }
  bool names_lowered() const { return lowered.size() == channels.size(); }
};

// Lowers every name once, so that a key release only has to compare. Meant for the worker thread.
void lower_names(ChannelList& list);

// parse_channel_records() (catalogue/m3u/m3u.h) as a list: the records take `utf8_text` over as
// their buffer, no text is copied, and the names are not lowered yet (lower_names()). Throws
// std::length_error for a text of 4 GiB or more.
ChannelList parse_channel_list(std::string utf8_text);

// A list of copies of `channels`, names lowered and measured.
ChannelList make_channel_list(std::vector<Channel> channels);

// Indices, in channels order, of the channels whose lower-cased name contains the lower-cased
// search text. An empty text keeps every channel. Names only, never URLs; nothing is trimmed.
// A list whose names were not lowered yet is lowered here first (correct, but slower).
std::vector<std::uint32_t> filter_channels(const ChannelList& list, std::string_view search_text);

}  // namespace kestro
