#include "catalogue/name_width.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace kestro {

std::size_t shown_name_bytes(std::string_view utf8) {
  if (utf8.size() <= DISPLAY_NAME_LIMIT) return utf8.size();  // fewer bytes than the limit
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && characters++ == DISPLAY_NAME_LIMIT)
      return i;
  }
  return utf8.size();
}

std::uint32_t name_columns(std::string_view utf8) {
  unsigned char any = 0;
  for (char c : utf8) any |= static_cast<unsigned char>(c);  // vectorises; most names are ASCII
  if (any < 0x80) return static_cast<std::uint32_t>(std::min<std::size_t>(utf8.size(), UINT32_MAX));
  std::uint32_t columns = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::size_t length = std::min<std::size_t>(utf8.size(), INT32_MAX);
  std::int32_t i = 0;
  while (static_cast<std::size_t>(i) < length) {
    if (s[i] < 0x80) {  // the common case, without a decode
      ++columns;
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<std::int32_t>(length), c);
    if (c < 0) {
      ++columns;
      continue;
    }
    const auto type = static_cast<UCharCategory>(u_charType(c));
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) continue;
    const auto width =
        static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    columns += width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
  }
  return columns;
}

void measure_names(ChannelList& list) {
  list.columns.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string_view name = list.at(i).name;
    const std::size_t shown = shown_name_bytes(name);
    // A cut name is ranked by what shows, so that a wider name under the limit is not passed over.
    const std::uint32_t columns =
        name_columns(name.substr(0, shown)) + (shown < name.size() ? 1U : 0U);
    list.columns[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(columns, 65535));
  }
}

}  // namespace kestro
