#pragma once
// The request headers a channel's playlist names for its stream, as the engine's media options.

#include <string>
#include <vector>

#include "core/channel.h"

namespace kestro {

// ":http-user-agent=<v>" and ":http-referrer=<v>", in that order, for the values that are set.
// These two are the only options ever passed: an option from a downloaded playlist could
// otherwise make the engine write files or start outputs. A value holding a line break or a NUL
// byte is dropped (it could split the request's header lines). A Channel converts to a ChannelRef.
std::vector<std::string> media_options(ChannelRef channel);

}  // namespace kestro
