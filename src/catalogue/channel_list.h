#pragma once
// The loaded channels with their names lower-cased once, and the search over them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/channel.h"

namespace kestro {

// Full Unicode lower-case mapping with the root locale: one-to-many mappings included (U+0130
// becomes "i" U+0307) and final sigma. Invalid UTF-8 is read as U+FFFD.
std::string lower_text(std::string_view utf8);

struct ChannelList {
  std::vector<Channel> channels;
  std::vector<std::string> lowered;  // lower_text(channels[i].name), same indices
};

// Takes a loaded list and lowers every name once, so that a key release only has to compare.
// Cheap to run on a worker thread.
ChannelList make_channel_list(std::vector<Channel> channels);

// Indices, in channels order, of the channels whose lower-cased name contains the lower-cased
// search text. An empty text keeps every channel. Names only, never URLs; nothing is trimmed.
std::vector<std::uint32_t> filter_channels(const ChannelList& list, std::string_view search_text);

}  // namespace kestro
