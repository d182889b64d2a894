#pragma once

#include <string>

namespace kestro {

// One playlist entry. name and url are kept exactly as the playlist has them (UTF-8).
// user_agent and referrer are the stream's own request headers, empty when the playlist names none.
struct Channel {
  std::string name;
  std::string url;
  std::string user_agent;
  std::string referrer;

  friend bool operator==(const Channel&, const Channel&) = default;
};

}  // namespace kestro
