#pragma once
// The seam between the playback rules and the list widget's model: the rows that the rules start
// channels from, without either side knowing the other.

#include "core/channel.h"

namespace kestro {

// The rows on show (the channel list's `filtered`).
class ChannelRows {
 public:
  virtual ~ChannelRows() = default;
  virtual int row_count() const = 0;
  // Views valid until the rows change; 0 <= i < row_count().
  virtual ChannelRef row(int i) const = 0;
};

}  // namespace kestro
