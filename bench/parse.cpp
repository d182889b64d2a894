// parse_channel_list over playlist text already in memory, as the player's load runs it after the
// download (the text is handed over, not copied).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "catalogue/m3u/m3u.h"
#include "inputs.h"

namespace kestro::bench {
namespace {

void parse_text(benchmark::State& state, const std::string& text) {
  std::size_t channels = 0;
  for (auto _ : state) {
    // The text arrives as the decoder's result, which the parse takes over; making that copy of
    // the input is not parsing.
    state.PauseTiming();
    std::string arrived = text;
    state.ResumeTiming();
    ChannelList result = parse_channel_list(std::move(arrived));
    channels = result.size();
    benchmark::DoNotOptimize(&result);
    // Freeing the records is not parsing: in the player the list lives on.
    state.PauseTiming();
    result = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["channels"] = static_cast<double>(channels);
  report_peak_rss(state);
}

void parse_all_streams(benchmark::State& state) { parse_text(state, all_streams_text()); }

void parse_1m_entries(benchmark::State& state) {
  static const std::string text = repeated_playlist(1'000'000);
  parse_text(state, text);
}

// The floor for any pass over the same bytes: finding every line feed with memchr.
void memchr_lines_all_streams(benchmark::State& state) {
  const std::string& text = all_streams_text();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (
        (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(parse_all_streams)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parse_1m_entries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(memchr_lines_all_streams)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestro::bench
