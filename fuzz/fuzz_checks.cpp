/*
 * Runs arbitrary bytes through the playlist, favourites and search code and compares each result
 * with a second way of getting it: a reference parser, ICU's own lower-casing, a plain scan, or a
 * round trip through the formatter. Each check returns an empty string when everything agrees and
 * otherwise a complaint about the first difference, so later steps can build on what earlier ones
 * have established. The public functions reach their checks through one wrapper that turns an
 * escaping exception into a complaint as well.
 */
#include "fuzz_checks.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/decode.h"
#include "catalogue/m3u/m3u.h"
#include "catalogue/m3u/utf8.h"
#include "favorites/favorites.h"
#include "support/channel_records.h"
#include "support/reference_m3u.h"

namespace kestro::fuzzing {

namespace {

// Bytes as a C string literal, cut short, for complaints that name the offending value.
std::string shown(std::string_view bytes) {
  // The limit counts input bytes, not output: 160 unprintable bytes become 640 characters of
  // escapes.
  constexpr std::size_t LIMIT = 160;
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < LIMIT; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Backslash, x, two digits and the terminator fill the 5 bytes exactly; c is unsigned, so it
      // never needs a third digit.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  out += '"';
  if (bytes.size() > LIMIT) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Length of the line break starting at text[i], or 0. Byte-wise, so it also holds for bytes that
// are not UTF-8: U+0085, U+2028 and U+2029 are recognised by their UTF-8 sequences only.
std::size_t break_length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // The caller must pass i below text.size(), because the switch reads that byte unchecked; only
  // the bytes after it are guarded by left.
  const std::size_t left = text.size() - i;
  switch (at(i)) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0x0D:
      // CR LF is one break of length 2, while a CR followed by anything else, or by the end, is a
      // break of length 1.
      return left >= 2 && at(i + 1) == 0x0A ? 2 : 1;
    case 0xC2:
      return left >= 2 && at(i + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return left >= 3 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9) ? 3 : 0;
    default:
      return 0;
  }
}

bool has_line_break(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (break_length(s, i) != 0) return true;
  }
  return false;
}

// The list's records against the slow reference reading, and the record invariants the list and
// the player rely on.
std::string check_records(const ChannelList& list, std::string_view text, const char* what) {
  const std::vector<Channel> channels = testing::records_of(list);
  const std::vector<Channel> expected = testing::reference_parse(text);
  const std::string where = std::string(" (") + what + ")";
  // The sizes are compared first because the loop below indexes both vectors with the same i.
  if (channels.size() != expected.size()) {
    return "parse_channel_list gave " + std::to_string(channels.size()) +
           " records, the reference " + std::to_string(expected.size()) + where;
  }
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const Channel& c = channels[i];
    const std::string at = " of record " + std::to_string(i) + where;
    // The invariants come before the comparison with the reference, so a bad value is reported
    // even if both parsers agree on it. A URL shorter than four bytes fails here too, since
    // compare then sees a shorter string.
    if (c.url.compare(0, 4, "http") != 0) return "url does not start with http" + at;
    if (has_line_break(c.url)) return "url " + shown(c.url) + " holds a line break" + at;
    if (has_line_break(c.name)) return "name " + shown(c.name) + " holds a line break" + at;
    if (c.name.empty()) return "empty name" + at;
    if (has_line_break(c.user_agent) || has_line_break(c.referrer)) {
      return "request header " + shown(c.user_agent) + " / " + shown(c.referrer) +
             " holds a line break" + at;
    }
    if (c.url != expected[i].url) {
      return "url " + shown(c.url) + ", the reference " + shown(expected[i].url) + at;
    }
    if (c.name != expected[i].name) {
      return "name " + shown(c.name) + ", the reference " + shown(expected[i].name) + at;
    }
    if (c.user_agent != expected[i].user_agent || c.referrer != expected[i].referrer) {
      return "request headers " + shown(c.user_agent) + " / " + shown(c.referrer) +
             ", the reference " + shown(expected[i].user_agent) + " / " +
             shown(expected[i].referrer) + at;
    }
  }
  return {};
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Indices strictly increasing and in range; each kept name contains the needle, each left-out
// name does not.
std::string check_filter(const ChannelList& list, std::string_view search_text) {
  const std::vector<std::uint32_t> got = filter_channels(list, search_text);
  // The expected result rests on lower_text for both needle and names; check_search_impl is where
  // lower_text itself is held against ICU.
  const std::string needle = lower_text(search_text);
  // The lowest index not yet accounted for. With 7 names and got = {2, 5}, the loop proves 0 and 1
  // rightly left out and 2 rightly kept, then 3 and 4 left out and 5 kept; the loop after it
  // proves 6.
  std::size_t next = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    // This has to precede the reads through list.at below.
    if (got[k] >= list.size()) return "filter_channels gave an index out of range";
    // Duplicates are caught here as well: after index 4, next is 5, so a second 4 is too small.
    if (got[k] < next) return "filter_channels gave indices out of order";
    for (std::size_t i = next; i < got[k]; ++i) {
      // An empty search must keep every name, so any gap is a complaint. Otherwise the name is
      // lowered afresh from its original text, which exposes a wrong stored lowered name.
      if (search_text.empty() ||
          lower_text(std::string(list.at(i).name)).find(needle) != std::string::npos) {
        return "filter_channels left out " + shown(std::string(list.at(i).name)) + " for search " +
               shown(search_text);
      }
    }
    if (lower_text(std::string(list.at(got[k]).name)).find(needle) == std::string::npos) {
      return "filter_channels kept " + shown(std::string(list.at(got[k]).name)) + " for search " +
             shown(search_text);
    }
    next = got[k] + 1;
  }
  // Covers the names after the last kept index, or the whole list when the filter kept nothing.
  for (std::size_t i = next; i < list.size(); ++i) {
    if (search_text.empty() ||
        lower_text(std::string(list.at(i).name)).find(needle) != std::string::npos) {
      return "filter_channels left out " + shown(std::string(list.at(i).name)) + " for search " +
             shown(search_text);
    }
  }
  return {};
}

std::string check_playlist_impl(std::string_view input) {
  std::string_view content_type;
  std::string_view body = input;
  // The input may begin with a content type on a line of its own, at most 128 bytes long:
  // "text/html\nabc" gives the type "text/html" and the body "abc". With no line feed among the
  // first 129 bytes, the whole input is the body and the type stays empty.
  if (const std::size_t lf = input.substr(0, 129).find('\n'); lf != std::string_view::npos) {
    content_type = input.substr(0, lf);
    body = input.substr(lf + 1);
  }

  const std::string text = decode_body(body, content_type);
  if (!is_valid_utf8(text)) return "decode_body gave invalid UTF-8: " + shown(text);
  // The owning variant gets its own copy of the body, so the view used further down stays intact.
  if (decode_owned_body(std::string(body), content_type) != text) {
    return "decode_owned_body differs from decode_body";
  }
  if (body.empty() && !text.empty()) return "an empty body decoded to " + shown(text);

  // The player only ever parses decoded text; the raw bytes check the parser's own robustness.
  if (std::string complaint =
          check_records(parse_channel_list(std::string(body)), body, "raw bytes");
      !complaint.empty()) {
    return complaint;
  }

  // The player's own path: the compact list over the decoded text, names lowered on the worker.
  ChannelList list = parse_channel_list(std::string(text));
  if (std::string complaint = check_records(list, text, "decoded text"); !complaint.empty()) {
    return complaint;
  }
  // Taken before the names are lowered, and used below to rebuild a list that must hold equal
  // records.
  const std::vector<Channel> channels = testing::records_of(list);
  lower_names(list);
  // The flag is confirmed before the loop reads the lowered names one by one.
  if (!list.names_lowered()) return "lower_names left names unlowered";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string name(list.at(i).name);
    if (list.lowered_name(i) != lower_text(name)) {
      return "lower_names lowered " + shown(name) + " to " + shown(list.lowered_name(i)) +
             ", lower_text to " + shown(lower_text(name));
    }
  }
  const ChannelList copied = make_channel_list(channels);
  if (testing::records_of(copied) != channels) return "make_channel_list changed the records";

  if (std::string complaint = check_filter(list, ""); !complaint.empty()) return complaint;
  if (!list.empty()) {
    // A piece of one of the names, chosen by the input itself, as the search text.
    const std::size_t pick = input.size() % list.size();
    // check_records has already shown that names are not empty, so the cut below starts inside the
    // name and yields at least one byte. For 100 input bytes and 7 channels, pick is 2 and the
    // length 1 + 2 = 3, which takes bytes 3 to 5 of a 9-byte name.
    const std::string name(list.at(pick).name);
    const std::size_t from = name.size() / 3;
    const std::string needle = name.substr(from, 1 + input.size() % 7);
    // The cut goes by bytes and can split a character, so the needle need not be valid UTF-8.
    if (std::string complaint = check_filter(list, needle); !complaint.empty()) return complaint;
    // An ASCII piece of a name lower-cases the same wherever it stands, so that name must be found.
    if (is_ascii(needle) && lower_text(name).find(lower_text(needle)) == std::string::npos) {
      return "the search " + shown(needle) + " misses the name it was cut from: " + shown(name);
    }
  }
  // The last 5 bytes of the body serve as one more search text, unrelated to where names begin or
  // end. The min keeps the subtraction from wrapping when the body is shorter.
  const std::string_view tail = body.substr(body.size() - std::min<std::size_t>(body.size(), 5));
  return check_filter(list, tail);
}

std::string check_favorites_impl(std::string_view input) {
  // Arbitrary input need not survive the first parse whole; whatever that parse kept is the value
  // that must then pass unchanged through formatting and parsing.
  ParsedFavorites first;
  try {
    first = parse_favorites_checked(input);
  } catch (const FavoritesParseError&) {
    return {};  // not a favourites text: start-up gives empty favourites
  }
  const std::string text = format_favorites(first.favorites, "\n");
  if (text.empty() || text.back() != '}') return "formatted text does not end in }: " + shown(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Characters beyond ASCII must therefore appear escaped, and neither tabs nor carriage returns
    // may occur.
    if ((c < 0x20 || c > 0x7E) && c != '\n') return "formatted text is not printable ASCII";
    if (c == '\n' && i > 0 && text[i - 1] == ' ') return "a formatted line ends in a space";
  }

  ParsedFavorites again;
  try {
    again = parse_favorites_checked(text);
  } catch (const FavoritesParseError& e) {
    return std::string("formatted text does not parse: ") + e.what() + " in " + shown(text);
  }
  // Unlike the first parse, this one reads the formatter's own output, where nothing may be lost.
  if (again.dropped_something) return "formatted text reads back with something dropped";
  if (!(again.favorites == first.favorites)) return "formatted text reads back different";
  // Formatting must be stable: saving what was just loaded gives the same bytes.
  if (format_favorites(again.favorites, "\n") != text) return "second format differs from first";

  // The text holds no CR, as checked above, so putting one before each LF gives the full expected
  // layout: "{\n}" becomes "{\r\n}".
  std::string crlf_expected;
  for (char c : text) {
    if (c == '\n') crlf_expected += '\r';
    crlf_expected += c;
  }
  const std::string crlf = format_favorites(first.favorites, "\r\n");
  if (crlf != crlf_expected) return "CR LF layout differs from the LF layout";
  try {
    if (!(parse_favorites(crlf) == first.favorites)) return "CR LF text reads back different";
  } catch (const FavoritesParseError& e) {
    return std::string("CR LF text does not parse: ") + e.what();
  }
  return {};
}

// ICU's own full lower-casing, through its C++ string class rather than the C calls lower_text
// makes, with the same root locale and U+FFFD for bytes that are not UTF-8.
std::string icu_lower(std::string_view utf8) {
  // StringPiece takes a 32-bit signed length, so the text has to be shorter than 2 GiB.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string check_search_impl(std::string_view input) {
  // The first line is the search text and each later line a name. Without a line feed, the whole
  // input is the search text and there are no channels.
  const std::size_t lf = input.find('\n');
  const std::string_view search_text = input.substr(0, lf);
  std::vector<Channel> channels;
  if (lf != std::string_view::npos) {
    std::string_view rest = input.substr(lf + 1);
    for (;;) {
      // The piece after the last line feed counts as a name even when it is empty: "ab\nx\n"
      // searches for "ab" among the names "x" and "".
      const std::size_t end = rest.find('\n');
      channels.push_back({std::string(rest.substr(0, end)),
                          "http://127.0.0.1/" + std::to_string(channels.size()),
                          {},
                          {}});
      if (end == std::string_view::npos) break;
      rest = rest.substr(end + 1);
    }
  }

  // These views point into the input and into the names in channels, so channels must not change
  // while they are in use.
  std::vector<std::string_view> texts = {search_text};
  for (const Channel& c : channels) texts.push_back(c.name);
  for (std::string_view s : texts) {
    // This comes first because the expected rows below are worked out with lower_text.
    if (lower_text(s) != icu_lower(s)) {
      return "lower_text(" + shown(s) + ") = " + shown(lower_text(s)) + ", ICU " +
             shown(icu_lower(s));
    }
  }

  const ChannelList list = make_channel_list(channels);
  const std::vector<std::uint32_t> got = filter_channels(list, search_text);
  // A list whose names were never lowered is lowered by the filter itself: the same result.
  ChannelList unlowered;
  // The records are set directly, without make_channel_list or lower_names.
  unlowered.channels = ChannelRecords(channels);
  if (filter_channels(unlowered, search_text) != got) {
    return "filter_channels on an unlowered list differs for " + shown(search_text);
  }
  std::vector<std::uint32_t> expected;
  const std::string needle = lower_text(search_text);
  // The plain scan collects indices in ascending order, so the comparison below checks the order
  // of the rows as well as the choice.
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (search_text.empty() || lower_text(channels[i].name).find(needle) != std::string::npos) {
      expected.push_back(static_cast<std::uint32_t>(i));
    }
  }
  if (got != expected) {
    // The complaint gives only counts, which can be equal when the two results differ in which
    // rows they hold.
    return "filter_channels kept " + std::to_string(got.size()) + " of " +
           std::to_string(channels.size()) + " names for " + shown(search_text) +
           ", the reference " + std::to_string(expected.size());
  }
  return {};
}

// A check that throws has failed too: none of these functions may throw on any input.
template <typename Check>
std::string guarded(Check check, std::string_view input) {
  // Parse errors that are a normal outcome are handled inside the checks, so whatever arrives here
  // is a failure. The catch-all also reports thrown values that carry no message.
  try {
    return check(input);
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  } catch (...) {
    return "threw something that is not a std::exception";
  }
}

}  // namespace

std::string check_playlist(std::string_view input) { return guarded(check_playlist_impl, input); }
std::string check_favorites(std::string_view input) { return guarded(check_favorites_impl, input); }
std::string check_search(std::string_view input) { return guarded(check_search_impl, input); }

}  // namespace kestro::fuzzing
