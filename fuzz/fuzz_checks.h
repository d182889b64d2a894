#pragma once
// What must hold for any input of the three fuzz targets. The libFuzzer entry points abort when a
// check returns a complaint; the replay test in tests/fault runs the kept crash inputs and the
// seed corpus through the very same checks in the normal and the sanitizer builds.

#include <string>
#include <string_view>

namespace kestro::fuzzing {

// Input: an optional Content-Type line ("audio/x-mpegurl; charset=latin1\n", at most 128 bytes
// before the first LF; none when the input has no LF there), then the response body.
// Runs decode_body and parse_channel_list (the player's list; on the decoded text and on
// the raw bytes), lower_names, make_channel_list and filter_channels with search texts cut from
// the input, and checks every record against a slow line-by-line reference parser. Returns an
// empty string when everything holds, else what broke.
std::string check_playlist(std::string_view input);

// Input: a favourites file. Whatever parses is formatted, parsed again and must be equal, and
// formatted again to the same bytes (LF and CR LF layouts alike).
std::string check_favorites(std::string_view input);

// Input: the search text on the first line (up to the first LF), then one channel name a line.
// filter_channels (on a lowered list and on one it must lower itself) must equal a slow reference
// filter (lower_text of each name, std::string::find), and lower_text must equal ICU's own full
// lower-casing with the root locale.
std::string check_search(std::string_view input);

}  // namespace kestro::fuzzing
