#pragma once
// Channel records for tests that compare a parsed list with what it must hold: records spelled
// out, the records of a list as owning copies, and whole records in failure messages.

#include <ostream>
#include <string>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/m3u/m3u.h"
#include "core/channel.h"

namespace kestro {

// Lets failures print whole records.
inline void PrintTo(const Channel& c, std::ostream* os) {
  *os << "{name=\"" << c.name << "\", url=\"" << c.url << "\", ua=\"" << c.user_agent
      << "\", ref=\"" << c.referrer << "\"}";
}

namespace testing {

inline Channel rec(std::string name, std::string url, std::string ua = {}, std::string ref = {}) {
  return Channel{std::move(name), std::move(url), std::move(ua), std::move(ref)};
}

// Owning copies of every record of `list`, in order.
inline std::vector<Channel> records_of(const ChannelList& list) {
  std::vector<Channel> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list.at(i).to_channel());
  return out;
}

// The records the player's parse makes of `text`.
inline std::vector<Channel> parse_records(std::string text) {
  return records_of(parse_channel_list(std::move(text)));
}

}  // namespace testing
}  // namespace kestro
