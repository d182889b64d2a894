/*
 * Checks that bytes are well-formed UTF-8 and compares ASCII text without regard to case, by plain
 * byte tests with no locale or converter. The validity check gates the reading of a body: only
 * text that passes has its byte order mark cut off and is returned, as a view into the caller's
 * bytes. The functions keep no state between calls.
 */
#include "catalogue/m3u/utf8.h"

#include <cstdint>
#include <cstring>

namespace kestro {

namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    // Sixteen bytes with no high bit set are all ASCII and are skipped together; memcpy allows any
    // alignment. A block with a high bit falls to the code below, which advances one character
    // before this is tried again.
    while (end - p >= 16) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if ((a | b) & HIGH_BITS) break;
      p += 16;
    }
    if (p == end) break;
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const std::ptrdiff_t left = end - p;
    if (c < 0xC2) return false;  // stray continuation byte or overlong two-byte form
    if (c < 0xE0) {
      if (left < 2 || (p[1] & 0xC0) != 0x80) return false;
      p += 2;
      continue;
    }
    if (c < 0xF0) {
      if (left < 3) return false;
      const unsigned c1 = p[1];
      // The second byte's range depends on the lead: ED A0 80 would decode to U+D800, and E0 80 80
      // to U+0000.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))
        return false;  // overlong, surrogate
      if ((c1 & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      p += 3;
      continue;
    }
    if (c < 0xF5) {
      if (left < 4) return false;
      const unsigned c1 = p[1];
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return false;  // overlong, > 10FFFF
      if ((c1 & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return false;
      p += 4;
      continue;
    }
    return false;
  }
  return true;
}

std::size_t byte_order_mark_size(std::string_view text) {
  return text.starts_with(BOM) ? BOM.size() : 0;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::optional<std::string_view> undeclared_utf8_text(std::string_view body) {
  if (!is_valid_utf8(body)) return std::nullopt;
  return body.substr(byte_order_mark_size(body));
}

}  // namespace kestro
