#include "catalogue/channel_list.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>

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

void lower_into(std::string_view utf8, std::string& out, LowerBuffers& buffers) {
  out.clear();
  if (is_ascii(utf8)) {
    out.assign(utf8);
    for (char& c : out)
      c = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26) << 5));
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

ChannelList make_channel_list(std::vector<Channel> channels) {
  ChannelList list;
  list.lowered.resize(channels.size());
  LowerBuffers buffers;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    lower_into(channels[i].name, list.lowered[i], buffers);
  }
  list.channels = std::move(channels);
  return list;
}

std::vector<std::uint32_t> filter_channels(const ChannelList& list, std::string_view search_text) {
  std::vector<std::uint32_t> indices;
  const std::size_t count = std::min(list.channels.size(), list.lowered.size());
  if (search_text.empty()) {
    indices.resize(count);
    for (std::size_t i = 0; i < count; ++i) indices[i] = static_cast<std::uint32_t>(i);
    return indices;
  }
  const std::string needle = lower_text(search_text);
  for (std::size_t i = 0; i < count; ++i) {
    if (std::string_view(list.lowered[i]).find(needle) != std::string_view::npos) {
      indices.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return indices;
}

}  // namespace kestro
