#include "playback/media_options.h"

#include <string_view>

namespace kestro {

namespace {

bool usable(std::string_view value) {
  return !value.empty() && value.find_first_of(std::string_view("\n\r\0", 3)) == value.npos;
}

}  // namespace

std::vector<std::string> media_options(const Channel& channel) {
  std::vector<std::string> options;
  if (usable(channel.user_agent)) options.push_back(":http-user-agent=" + channel.user_agent);
  if (usable(channel.referrer)) options.push_back(":http-referrer=" + channel.referrer);
  return options;
}

}  // namespace kestro
