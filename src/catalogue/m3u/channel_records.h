#pragma once
// The channel records of a playlist, held compactly: one text buffer and small offset records, so
// that a list of 100,000 channels is a handful of allocations to make and to free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"

namespace kestro {

// The channel records of one list: every text in one buffer, each record four places in it.
// Texts hold at most 4 GiB - 2 bytes in all (std::length_error otherwise).
class ChannelRecords {
 public:
  ChannelRecords() = default;
  // Copies the channels' texts into one buffer.
  explicit ChannelRecords(const std::vector<Channel>& channels);

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  // Views into this object's buffer: valid while it lives and is not moved or assigned to.
  // Throws std::out_of_range for i >= size(). ChannelRef::to_channel() makes an owning copy.
  ChannelRef at(std::size_t i) const {
    const Record& r = records_.at(i);
    return {view(r.name), view(r.url), view(r.user_agent), view(r.referrer)};
  }

  class Builder;

 private:
  // A text of a record: `length` bytes at `offset` in text_, or UNKNOWN_NAME for OFF_TEXT.
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  struct Record {
    Span name;
    Span url;
    Span user_agent;
    Span referrer;
  };
  static constexpr std::uint32_t OFF_TEXT = UINT32_MAX;
  static constexpr std::size_t MAX_TEXT = OFF_TEXT - 1;

  std::string_view view(Span s) const {
    return s.offset == OFF_TEXT ? UNKNOWN_NAME
                                : std::string_view(text_.data() + s.offset, s.length);
  }

  std::string text_;
  std::vector<Record> records_;
};

// Makes the records of one text from views into it, then takes the text over as their buffer, so
// that no text is copied (the parser's way to fill a list).
class ChannelRecords::Builder {
 public:
  // Every view later given to add() points into `text`. Throws std::length_error for a text of
  // 4 GiB or more.
  Builder(std::string_view text, std::size_t expected_records);

  // One record of four views into the text; an empty name stands for UNKNOWN_NAME. Empty header
  // values may point anywhere.
  void add(std::string_view name, std::string_view url, std::string_view user_agent,
           std::string_view referrer) {
    Record r;
    r.name = name.empty() ? Span{OFF_TEXT, 0} : span(name);
    r.url = span(url);
    if (!user_agent.empty()) r.user_agent = span(user_agent);
    if (!referrer.empty()) r.referrer = span(referrer);
    records_.push_back(r);
  }

  // The records, with `text` as their buffer: the text given to the constructor, moved in (its
  // offsets hold across the move, the views would not).
  ChannelRecords finish(std::string text) &&;

 private:
  Span span(std::string_view v) const {
    return Span{static_cast<std::uint32_t>(v.data() - base_), static_cast<std::uint32_t>(v.size())};
  }

  const char* base_;
  std::vector<Record> records_;
};

}  // namespace kestro
