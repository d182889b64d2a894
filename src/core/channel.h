#pragma once

#include <string>
#include <string_view>

namespace kestro {

// Name of a stream line that has no "#EXTINF" title (before the first one, or after one without a
// usable comma).
inline constexpr std::string_view UNKNOWN_NAME = "Unknown";

// One playlist entry. name and url are kept exactly as the playlist has them (UTF-8).
// user_agent and referrer are the stream's own request headers, empty when the playlist names none.
struct Channel {
  std::string name;
  std::string url;
  std::string user_agent;
  std::string referrer;

  friend bool operator==(const Channel&, const Channel&) = default;
};

// A channel read in place: the same four texts as views into whatever holds them (a ChannelList's
// buffer, or a Channel), valid as long as that holder lives and is not moved.
struct ChannelRef {
  std::string_view name;
  std::string_view url;
  std::string_view user_agent;
  std::string_view referrer;

  ChannelRef() = default;
  ChannelRef(std::string_view name_text, std::string_view url_text,
             std::string_view user_agent_text, std::string_view referrer_text)
      : name(name_text), url(url_text), user_agent(user_agent_text), referrer(referrer_text) {}
  // Implicit, so that a Channel goes wherever a ChannelRef is read.
  ChannelRef(const Channel& c)  // NOLINT(google-explicit-constructor)
      : name(c.name), url(c.url), user_agent(c.user_agent), referrer(c.referrer) {}
  // A view of a temporary would dangle at once.
  ChannelRef(const Channel&&) = delete;

  Channel to_channel() const {
    return Channel{std::string(name), std::string(url), std::string(user_agent),
                   std::string(referrer)};
  }

  friend bool operator==(const ChannelRef&, const ChannelRef&) = default;
};

}  // namespace kestro
