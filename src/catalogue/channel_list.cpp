#include "catalogue/channel_list.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "catalogue/m3u/m3u.h"
#include "catalogue/name_width.h"

namespace kestro {

namespace {

bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);  // vectorises; names are short
  return any < 0x80;
}

// Buffers reused across names, so lowering a whole list does not allocate per name.
struct LowerBuffers {
  std::u16string from;
  std::u16string lowered;
};

constexpr std::size_t MAX_TEXT = UINT32_MAX - 1;

void lower_ascii(char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = static_cast<char>(p[i] + ((static_cast<unsigned char>(p[i] - 'A') < 26) << 5));
  }
}

void lower_into(std::string_view utf8, std::string& out, LowerBuffers& buffers) {
  out.clear();
  if (is_ascii(utf8)) {
    out.assign(utf8);
    lower_ascii(out.data(), out.size());
    return;
  }
  if (utf8.size() > INT32_MAX / 4) return;
  const auto in_length = static_cast<int32_t>(utf8.size());

  // UTF-8 -> UTF-16: never more units than bytes.
  buffers.from.resize(utf8.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t from_length = 0;
  u_strFromUTF8WithSub(buffers.from.data(), static_cast<int32_t>(buffers.from.size()), &from_length,
                       utf8.data(), in_length, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return;

  // Lower-casing can lengthen the text (U+0130 -> 2 units); retry once with the exact size.
  buffers.lowered.resize(static_cast<std::size_t>(from_length) + 16);
  err = U_ZERO_ERROR;
  int32_t lower_length =
      u_strToLower(buffers.lowered.data(), static_cast<int32_t>(buffers.lowered.size()),
                   buffers.from.data(), from_length, "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    buffers.lowered.resize(static_cast<std::size_t>(lower_length));
    err = U_ZERO_ERROR;
    lower_length = u_strToLower(buffers.lowered.data(), lower_length, buffers.from.data(),
                                from_length, "", &err);
  }
  if (U_FAILURE(err)) return;

  // UTF-16 -> UTF-8: at most 3 bytes per unit.
  out.resize(static_cast<std::size_t>(lower_length) * 3);
  err = U_ZERO_ERROR;
  int32_t out_length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_length,
                     buffers.lowered.data(), lower_length, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) {
    out.clear();
    return;
  }
  out.resize(static_cast<std::size_t>(out_length));
}

}  // namespace

std::string lower_text(std::string_view utf8) {
  std::string out;
  LowerBuffers buffers;
  lower_into(utf8, out, buffers);
  return out;
}

LoweredNames LoweredNames::of(const ChannelRecords& records) {
  LoweredNames names;
  names.starts_.reserve(records.size() + 1);
  std::size_t total = 0;  // what ASCII names take; others may grow a little past it
  for (std::size_t i = 0; i < records.size(); ++i) total += records.at(i).name.size();
  names.text_.reserve(std::min(total, MAX_TEXT));
  std::string lowered;
  LowerBuffers buffers;
  for (std::size_t i = 0; i < records.size(); ++i) {
    names.starts_.push_back(static_cast<std::uint32_t>(names.text_.size()));
    const std::string_view name = records.at(i).name;
    if (is_ascii(name)) {
      // The common case goes straight into the buffer, with no string of its own.
      const std::size_t from = names.text_.size();
      if (name.size() > MAX_TEXT - from) throw std::length_error("LoweredNames: 4 GiB or more");
      names.text_.append(name);
      lower_ascii(names.text_.data() + from, name.size());
    } else {
      lower_into(name, lowered, buffers);
      if (lowered.size() > MAX_TEXT - names.text_.size()) {
        throw std::length_error("LoweredNames: 4 GiB or more");
      }
      names.text_ += lowered;
    }
  }
  if (!records.empty()) names.starts_.push_back(static_cast<std::uint32_t>(names.text_.size()));
  return names;
}

void lower_names(ChannelList& list) { list.lowered = LoweredNames::of(list.channels); }

ChannelList parse_channel_list(std::string utf8_text) {
  ChannelList list;
  list.channels = parse_channel_records(std::move(utf8_text));
  return list;
}

ChannelList make_channel_list(std::vector<Channel> channels) {
  ChannelList list;
  list.channels = ChannelRecords(channels);
  lower_names(list);
  measure_names(list);
  return list;
}

namespace {

// Rows of `names` containing `needle` (not empty), found by searching all names at once: a match
// counts for the name it starts in when it also ends there.
std::vector<std::uint32_t> find_in_names(const LoweredNames& names, std::string_view needle) {
  std::vector<std::uint32_t> rows;
  const std::size_t count = names.size();
  const std::string_view text = names.text();
  std::size_t row = 0;
  std::size_t from = 0;
  while (row < count) {
    // memchr on the first byte, then a compare: far faster than glibc's memmem on short texts.
    const std::size_t at = text.find(needle, from);
    if (at == std::string_view::npos) break;
    while (names.start(row + 1) <= at) ++row;  // the row the match starts in (rows may be empty)
    const std::size_t end = names.start(row + 1);
    // A match that runs into the next name belongs to neither, and so does any later one that
    // starts in this name; either way the search goes on at the next name.
    if (at + needle.size() <= end) rows.push_back(static_cast<std::uint32_t>(row));
    ++row;
    from = end;
  }
  return rows;
}

}  // namespace

std::vector<std::uint32_t> filter_channels(const ChannelList& list, std::string_view search_text) {
  const std::size_t count = list.size();
  const std::string needle = search_text.empty() ? std::string() : lower_text(search_text);
  if (needle.empty()) {
    // An empty text keeps all; so does one whose lowering came out empty, which every name holds.
    std::vector<std::uint32_t> all(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = static_cast<std::uint32_t>(i);
    return all;
  }
  if (!list.names_lowered()) return find_in_names(LoweredNames::of(list.channels), needle);
  return find_in_names(list.lowered, needle);
}

}  // namespace kestro
