#pragma once
// The subset of M3U that the player understands.

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/m3u/channel_records.h"
#include "core/channel.h"

namespace kestro {

// Parses UTF-8 playlist text in one pass. Lines break at LF, CR, CR LF, VT, FF, 0x1C-0x1E, U+0085,
// U+2028 and U+2029. A line starting with "#EXTINF" sets the current name: the text after the first
// comma outside a double-quoted attribute value (the first comma at all when the line's quotes
// never close), or "Unknown" when there is none or it ends the line. A line starting with "http"
// becomes a record with the current name and the whole line as URL. Request headers come from the
// title's http-user-agent="..." / http-referrer="..." attributes (every stream under that title)
// and from "#EXTVLCOPT:http-user-agent=" / "#EXTVLCOPT:http-referrer=" lines (the next stream line
// only, and they win over the attributes). Everything else is ignored; nothing is trimmed.
//
// The records take `utf8_text` over as their buffer: no text is copied. Throws std::length_error
// for a text of 4 GiB or more. parse_channel_list() (catalogue/channel_list.h) makes a list of
// them.
ChannelRecords parse_channel_records(std::string utf8_text);

// The same reading, without a list: hands every record to sink(context, channel) in playlist
// order, as views into `utf8_text` (UNKNOWN_NAME for a record without a name), for a program that
// passes the records on and need not keep them.
using ChannelSink = void (*)(void* context, const ChannelRef& channel);
void for_each_channel(std::string_view utf8_text, ChannelSink sink, void* context);

// Where the name of an "#EXTINF" line starts, or npos when the line gives no name (as above).
std::size_t extinf_name_start(std::string_view line);

}  // namespace kestro
