/*
 * Derives the benchmarks' inputs from one playlist text, read once and kept for the life of the
 * process. Repeated playlists are cut from that text and repeated channels from its parsed form;
 * the loaded list takes a repeated playlist through parsing, lowering and measuring. Peak memory
 * is reported through a benchmark counter.
 */
#include "inputs.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "catalogue/m3u/m3u.h"
#include "catalogue/name_width.h"

namespace kestro::bench {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

const std::string& all_streams_text() {
  static const std::string text = read_file(KESTRO_BENCH_DATA "/all-streams.m3u");
  return text;
}

std::string repeated_playlist(std::size_t entries) {
  // Split the real playlist into records: the lines up to and including each stream line.
  const std::string_view text = all_streams_text();
  std::vector<std::string_view> records;
  // Without a line feed, find gives npos and adding 1 wraps to 0, so the scan then starts at the
  // first byte.
  std::size_t record_start = text.find('\n') + 1;  // past the #EXTM3U header
  for (std::size_t pos = record_start; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (text.compare(pos, 4, "http") == 0) {
      // A record runs from the end of the previous stream line, so the lines in between travel
      // with it; lines after the last stream line join no record.
      records.push_back(text.substr(record_start, end - record_start));
      record_start = end;
    }
    pos = end;
  }
  if (records.empty()) throw std::runtime_error("all-streams.m3u has no stream lines");

  std::string out = "#EXTM3U\n";
  // The + 1 makes up for the integer division: 10 bytes in 3 records reserve 4 per entry, not 3.
  out.reserve(entries * (text.size() / records.size() + 1));
  for (std::size_t i = 0; i < entries; ++i) out += records[i % records.size()];
  return out;
}

std::vector<Channel> repeated_channels(std::size_t count) {
  const ChannelList real = parse_channel_list(all_streams_text());
  std::vector<Channel> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(real.at(i % real.size()).to_channel());
  return out;
}

ChannelList loaded_channel_list(std::size_t count) {
  ChannelList list = parse_channel_list(repeated_playlist(count));
  lower_names(list);
  measure_names(list);
  // Each repeated record must parse back to exactly one channel.
  if (list.size() != count) throw std::runtime_error("the repeated playlist lost records");
  return list;
}

void report_peak_rss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // KiB to MB
}

}  // namespace kestro::bench
