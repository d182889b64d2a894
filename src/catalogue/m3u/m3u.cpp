#include "catalogue/m3u/m3u.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestro {

namespace {

constexpr std::string_view EXTINF = "#EXTINF";
constexpr std::string_view VLCOPT_USER_AGENT = "#EXTVLCOPT:http-user-agent=";
constexpr std::string_view VLCOPT_REFERRER = "#EXTVLCOPT:http-referrer=";
constexpr std::string_view ATTR_USER_AGENT = "http-user-agent";
constexpr std::string_view ATTR_REFERRER = "http-referrer";

// Bytes that may start a line break: the one-byte breaks, and the lead bytes of U+0085 (C2 85)
// and U+2028 / U+2029 (E2 80 A8 / E2 80 A9).
constexpr std::array<bool, 256> make_break_candidates() {
  std::array<bool, 256> table{};
  for (unsigned char c : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> BREAK_CANDIDATE = make_break_candidates();

inline unsigned char byte_at(const char* p) { return static_cast<unsigned char>(*p); }

// Bit i set when byte i of the 64 at p may start a line break. Every control byte up to 0x1E and
// both lead bytes (C2 and E2 differ in bit 5 only) are flagged; the caller rejects the few
// false hits (tab, NUL...), which keeps this to five vector operations per 16 bytes.
inline std::uint64_t candidate_mask(const char* p) {
#if defined(__SSE2__)
  const __m128i last_control = _mm_set1_epi8(0x1E);
  const __m128i no_bit5 = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xC2));
  const auto bits16 = [&](const char* q) -> std::uint64_t {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, last_control), x);  // x <= 0x1E
    const __m128i leads = _mm_cmpeq_epi8(_mm_and_si128(x, no_bit5), lead);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, leads)));
  };
  return bits16(p) | (bits16(p + 16) << 16) | (bits16(p + 32) << 32) | (bits16(p + 48) << 48);
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    mask |= static_cast<std::uint64_t>(BREAK_CANDIDATE[byte_at(p + i)]) << i;
  }
  return mask;
#endif
}

// Yields the positions of possible line-break bytes in increasing order, 64 bytes at a time, so
// that the text is looked at once however long its lines are.
class CandidateScanner {
 public:
  explicit CandidateScanner(std::string_view text) : data_(text.data()), size_(text.size()) {
    load(0);
  }

  // First candidate at or after `from`, or the text size when there is none.
  std::size_t next(std::size_t from) {
    if (from >= block_ + 64 || from < block_) load(from & ~std::size_t{63});
    std::uint64_t mask = mask_ & (~std::uint64_t{0} << (from - block_));
    while (mask == 0) {
      if (block_ + 64 >= size_) return size_;
      load(block_ + 64);
      mask = mask_;
    }
    return block_ + static_cast<std::size_t>(std::countr_zero(mask));
  }

 private:
  void load(std::size_t block) {
    block_ = block;
    if (block >= size_) {
      mask_ = 0;
    } else if (size_ - block >= 64) {
      mask_ = candidate_mask(data_ + block);
    } else {
      // The tail goes through a padded copy; the bits of the padding are cleared.
      char tail[64] = {};
      std::memcpy(tail, data_ + block, size_ - block);
      mask_ = candidate_mask(tail) & ((std::uint64_t{1} << (size_ - block)) - 1);
    }
  }

  const char* data_;
  std::size_t size_;
  std::size_t block_ = 0;
  std::uint64_t mask_ = 0;
};

// First byte in [p, end) equal to `a` or `b`, or end.
inline const char* find_either(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

inline bool starts_with(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::memcmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// The request-header attributes of an "#EXTINF" line.
struct TitleOptions {
  std::string_view user_agent;
  std::string_view referrer;
};

// If the quoted value opening at `quote` belongs to one of our two attributes, stores it.
inline void take_attribute(std::string_view line, std::size_t quote, std::size_t close,
                           TitleOptions* options) {
  if (quote == 0 || line[quote - 1] != '=') return;
  const std::size_t key_end = quote - 1;
  // Most attributes (tvg-id, tvg-logo, group-title) fail on the last letter alone.
  const char last = key_end > 0 ? line[key_end - 1] : '\0';
  if (last != 't' && last != 'r') return;
  const auto key_is = [&](std::string_view key) {
    if (key_end < key.size()) return false;
    const std::size_t key_start = key_end - key.size();
    if (std::memcmp(line.data() + key_start, key.data(), key.size()) != 0) return false;
    if (key_start == 0) return true;
    const char before = line[key_start - 1];
    return before == ' ' || before == '\t' || before == ':';
  };
  const std::string_view value = line.substr(quote + 1, close - quote - 1);
  if (key_is(ATTR_USER_AGENT)) {
    options->user_agent = value;
  } else if (key_is(ATTR_REFERRER)) {
    options->referrer = value;
  }
}

// Walks the line from quote to quote: the name starts after the first comma outside a quoted
// value. Attributes are only taken from before that comma.
std::size_t scan_extinf(std::string_view line, TitleOptions* options) {
  const char* const base = line.data();
  const char* const end = base + line.size();
  TitleOptions found;
  const char* p = base;
  const char* comma = nullptr;
  for (;;) {
    p = find_either(p, end, ',', '"');
    if (p == end) break;  // no comma outside quotes
    if (*p == ',') {
      comma = p;
      break;
    }
    const char* close = find_either(p + 1, end, '"', '"');
    if (close == end) {
      // Quotes that never close: there is no telling values from the title, so the first comma.
      comma = find_either(base, end, ',', ',');
      if (comma == end) comma = nullptr;
      // Only attributes that ended before that comma count; a later value may have replaced an
      // earlier one that did, so the pairs before the comma are walked again (a rare line).
      if (comma != nullptr && options != nullptr) {
        found = {};
        for (const char* q = find_either(base, comma, '"', '"'); q != comma;) {
          const char* const q_close = find_either(q + 1, comma, '"', '"');
          if (q_close == comma) break;
          take_attribute(line, static_cast<std::size_t>(q - base),
                         static_cast<std::size_t>(q_close - base), &found);
          q = find_either(q_close + 1, comma, '"', '"');
        }
      }
      break;
    }
    if (options != nullptr) {
      take_attribute(line, static_cast<std::size_t>(p - base),
                     static_cast<std::size_t>(close - base), &found);
    }
    p = close + 1;
  }
  if (options != nullptr) *options = found;
  if (comma == nullptr || comma + 1 >= end) return std::string_view::npos;
  return static_cast<std::size_t>(comma + 1 - base);
}

// The reading of the rules: calls sink(name, url, user_agent, referrer) for each record in
// playlist order, with views into `text`.
// An empty name stands for UNKNOWN_NAME: a name taken from a title is never empty. (Telling the
// two apart by the address of UNKNOWN_NAME's characters would not do: a string literal may have
// more than one copy in a program.)
// Kept out of line: inlined into parse_channel_list, its only caller, it ran more instructions
// (see docs/benchmarks.md, Notes behind the code).
template <typename Sink>
[[gnu::noinline]] void scan_m3u(std::string_view text, Sink&& sink) {
  std::string_view name;  // no title yet
  TitleOptions title;
  std::string_view next_user_agent;  // from #EXTVLCOPT, for the next stream line only
  std::string_view next_referrer;

  const char* const data = text.data();
  const std::size_t size = text.size();
  CandidateScanner scanner(text);
  std::size_t pos = 0;
  while (pos < size) {
    // Find where this line ends and the next one starts.
    std::size_t line_end = scanner.next(pos);
    std::size_t next = size;
    while (line_end < size) {
      const unsigned char c = byte_at(data + line_end);
      if (c == 0xC2) {
        if (size - line_end >= 2 && byte_at(data + line_end + 1) == 0x85) {
          next = line_end + 2;
          break;
        }
      } else if (c == 0xE2) {
        if (size - line_end >= 3 && byte_at(data + line_end + 1) == 0x80 &&
            (byte_at(data + line_end + 2) == 0xA8 || byte_at(data + line_end + 2) == 0xA9)) {
          next = line_end + 3;
          break;
        }
      } else if (BREAK_CANDIDATE[c]) {
        next = (c == '\r' && size - line_end >= 2 && data[line_end + 1] == '\n') ? line_end + 2
                                                                                 : line_end + 1;
        break;
      }
      line_end = scanner.next(line_end + 1);  // another control byte, or another character's lead
    }
    const std::string_view line(data + pos, line_end - pos);
    pos = next;

    if (line.size() < 4) continue;
    if (line[0] == 'h') {
      if (line[1] != 't' || line[2] != 't' || line[3] != 'p') continue;
      const std::string_view user_agent =
          next_user_agent.empty() ? title.user_agent : next_user_agent;
      const std::string_view referrer = next_referrer.empty() ? title.referrer : next_referrer;
      sink(name, line, user_agent, referrer);
      next_user_agent = {};
      next_referrer = {};
    } else if (line[0] == '#') {
      if (starts_with(line, EXTINF)) {
        const std::size_t start = scan_extinf(line, &title);
        name = start == std::string_view::npos ? std::string_view() : line.substr(start);
      } else if (starts_with(line, VLCOPT_USER_AGENT)) {
        next_user_agent = line.substr(VLCOPT_USER_AGENT.size());
      } else if (starts_with(line, VLCOPT_REFERRER)) {
        next_referrer = line.substr(VLCOPT_REFERRER.size());
      }
    }
  }
}

// Real playlists spend 65 to 230 bytes a record; a modest guess saves most regrowth.
std::size_t expected_records(std::string_view text) { return text.size() / 128 + 16; }

}  // namespace

std::size_t extinf_name_start(std::string_view line) { return scan_extinf(line, nullptr); }

ChannelRecords parse_channel_records(std::string text) {
  ChannelRecords::Builder records(text, expected_records(text));
  scan_m3u(text,
           [&records](std::string_view name, std::string_view url, std::string_view user_agent,
                      std::string_view referrer) { records.add(name, url, user_agent, referrer); });
  return std::move(records).finish(std::move(text));
}

void for_each_channel(std::string_view utf8_text, ChannelSink sink, void* context) {
  scan_m3u(utf8_text, [sink, context](std::string_view name, std::string_view url,
                                      std::string_view user_agent, std::string_view referrer) {
    sink(context, ChannelRef(name.empty() ? UNKNOWN_NAME : name, url, user_agent, referrer));
  });
}

}  // namespace kestro
