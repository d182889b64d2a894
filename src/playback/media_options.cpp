/*
 * Turns the header values of a channel into engine option strings, leaving out those that are
 * empty or hold a forbidden byte.
 */
#include "playback/media_options.h"

#include <string_view>

namespace kestro {

namespace {

bool usable(std::string_view value) {
  // The explicit length 3 keeps the NUL in the searched set; measured as a C string, the literal
  // would end before it.
  return !value.empty() && value.find_first_of(std::string_view("\n\r\0", 3)) == value.npos;
}

std::string option(std::string_view prefix, std::string_view value) {
  std::string out;
  out.reserve(prefix.size() + value.size());
  out.append(prefix).append(value);
  return out;
}

}  // namespace

std::vector<std::string> media_options(ChannelRef channel) {
  std::vector<std::string> options;
  if (usable(channel.user_agent))
    options.push_back(option(":http-user-agent=", channel.user_agent));
  if (usable(channel.referrer)) options.push_back(option(":http-referrer=", channel.referrer));
  return options;
}

}  // namespace kestro
