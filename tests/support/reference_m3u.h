/*
 * Parses playlist text in two passes: the first cuts it into lines at each kind of break and drops
 * the break bytes, the second walks the lines in order and emits one Channel per line that starts
 * with "http". Title and option lines emit nothing; they only set state that later URL lines read,
 * so line order decides which name, user agent and referrer a record gets.
 */
#pragma once
// The slow reference parser of the playlist tests and fuzz checks.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.h"

namespace kestro::testing {

// A slow, obviously literal reading of the playlist rules (catalogue/m3u/m3u.h), byte by byte: the
// oracle for the block scanner on inputs that put breaks, quotes and lead bytes at every position,
// in the unit tests and in the fuzz checks.
inline std::vector<Channel> reference_parse(std::string_view t) {
  std::vector<std::string> lines;
  std::string cur;
  // Past the end this yields 0, which matches no break byte, so the lookaheads below need no
  // bounds checks.
  const auto u = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const unsigned char c = u(i);
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
      lines.push_back(cur), cur.clear();
    } else if (c == '\r') {
      lines.push_back(cur), cur.clear();
      if (u(i + 1) == '\n') ++i;
    } else if (c == 0xC2 && u(i + 1) == 0x85) {
      lines.push_back(cur), cur.clear(), i += 1;
    } else if (c == 0xE2 && u(i + 1) == 0x80 && (u(i + 2) == 0xA8 || u(i + 2) == 0xA9)) {
      lines.push_back(cur), cur.clear(), i += 2;
    } else {
      cur += static_cast<char>(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);

  std::vector<Channel> out;
  std::string name = "Unknown", title_ua, title_ref, next_ua, next_ref;
  for (const std::string& line : lines) {
    if (line.rfind("#EXTINF", 0) == 0) {
      std::size_t chosen = std::string::npos;
      std::size_t quotes = 0;
      for (std::size_t i = 0; i < line.size() && chosen == std::string::npos; ++i) {
        if (line[i] == '"') ++quotes;
        if (line[i] == ',' && quotes % 2 == 0) chosen = i;
      }
      // An odd quote count means a quote never closes and may hide every comma, so the first comma
      // counts after all: in #EXTINF:-1 a="b,c the name is c.
      if (chosen == std::string::npos && quotes % 2 == 1) chosen = line.find(',');
      name = (chosen == std::string::npos || chosen + 1 == line.size()) ? "Unknown"
                                                                        : line.substr(chosen + 1);
      title_ua.clear(), title_ref.clear();
      std::size_t open = std::string::npos;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '"') continue;
        if (open == std::string::npos) {
          open = i;
          continue;
        }
        const std::size_t close = i;
        if (chosen == std::string::npos || close < chosen) {
          for (const auto& [key, value] :
               {std::pair<std::string, std::string*>{"http-user-agent", &title_ua},
                {"http-referrer", &title_ref}}) {
            const std::string attr = key + "=";
            if (open >= attr.size() && line.compare(open - attr.size(), attr.size(), attr) == 0) {
              // For #EXTINF:-1 http-referrer="r",N the quote opens at 25 and the key takes 14, so
              // k is 11 and the space at 10 admits it; x-http-referrer= is refused.
              const std::size_t k = open - attr.size();
              if (k == 0 || line[k - 1] == ' ' || line[k - 1] == '\t' || line[k - 1] == ':') {
                *value = line.substr(open + 1, close - open - 1);
              }
            }
          }
        }
        open = std::string::npos;
      }
    } else if (line.rfind("#EXTVLCOPT:http-user-agent=", 0) == 0) {
      next_ua = line.substr(27);
    } else if (line.rfind("#EXTVLCOPT:http-referrer=", 0) == 0) {
      next_ref = line.substr(25);
    } else if (line.rfind("http", 0) == 0) {
      // Option values win over title attributes and serve one URL only, while the name and title
      // attributes stay for further URLs until the next #EXTINF.
      out.push_back(Channel{name, line, next_ua.empty() ? title_ua : next_ua,
                            next_ref.empty() ? title_ref : next_ref});
      next_ua.clear(), next_ref.clear();
    }
  }
  return out;
}

}  // namespace kestro::testing
