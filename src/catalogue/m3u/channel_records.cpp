/*
 * Builds the one-buffer channel store either by copying separate texts end to end or by adopting a
 * parsed text with offsets already taken against it.
 */
#include "catalogue/m3u/channel_records.h"

#include <cstdint>
#include <stdexcept>

namespace kestro {

ChannelRecords::ChannelRecords(const std::vector<Channel>& channels) {
  std::size_t total = 0;
  for (const Channel& c : channels) {
    total += c.name.size() + c.url.size() + c.user_agent.size() + c.referrer.size();
  }
  // Checked before sizes are narrowed to 32 bits; it also keeps every offset below OFF_TEXT.
  if (total > MAX_TEXT) throw std::length_error("ChannelRecords: texts of 4 GiB or more");
  text_.reserve(total);
  records_.reserve(channels.size());
  const auto add = [this](const std::string& s) {
    // Must precede the append, as the old size is the offset: "AB" then "xyz" gives {0, 2} and {2,
    // 3}.
    const Span span{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(s.size())};
    text_ += s;
    return span;
  };
  for (const Channel& c : channels) {
    Record r;
    r.name = add(c.name);
    r.url = add(c.url);
    r.user_agent = add(c.user_agent);
    r.referrer = add(c.referrer);
    records_.push_back(r);
  }
}

ChannelRecords::Builder::Builder(std::string_view text, std::size_t expected_records)
    : base_(text.data()) {
  if (text.size() > MAX_TEXT) throw std::length_error("ChannelRecords: a text of 4 GiB or more");
  records_.reserve(expected_records);
}

// Moves the gathered records out, so the builder is spent afterwards.
ChannelRecords ChannelRecords::Builder::finish(std::string text) && {
  ChannelRecords records;
  records.text_ = std::move(text);
  records.records_ = std::move(records_);
  return records;
}

}  // namespace kestro
