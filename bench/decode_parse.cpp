// The whole of the player's load after the network: decoding a body that came without a charset
// (the detection path), then parse_channel_list taking the text over.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/decode.h"
#include "catalogue/m3u/m3u.h"
#include "inputs.h"

namespace kestro::bench {
namespace {

// The real playlist as a server would send it in ISO-8859-1: characters beyond U+00FF become '?'.
std::string to_latin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      out +=
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      i += 2;
    } else {
      out += '?';
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

void finish(benchmark::State& state, std::size_t bytes, std::size_t channels) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["channels"] = static_cast<double>(channels);
  report_peak_rss(state);
}

void decode_and_parse(benchmark::State& state, const std::string& body) {
  std::size_t channels = 0;
  for (auto _ : state) {
    ChannelList result = parse_channel_list(decode_body(body, ""));
    channels = result.size();
    benchmark::DoNotOptimize(&result);
    state.PauseTiming();  // the list lives on in the player
    result = {};
    state.ResumeTiming();
  }
  finish(state, body.size(), channels);
}

void decode_parse_all_streams(benchmark::State& state) {
  decode_and_parse(state, all_streams_text());
}

// What load_channel_list does with the downloaded body: hands it over to the decoder and the
// decoder's text to the list, so valid UTF-8 is never copied.
void decode_owned_parse_all_streams(benchmark::State& state) {
  const std::string& body = all_streams_text();
  std::size_t channels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string downloaded = body;
    state.ResumeTiming();
    ChannelList result = parse_channel_list(decode_owned_body(std::move(downloaded), ""));
    channels = result.size();
    benchmark::DoNotOptimize(&result);
    state.PauseTiming();
    result = {};
    state.ResumeTiming();
  }
  finish(state, body.size(), channels);
}

// A body that is not UTF-8, so that the charset detector reads all of it.
void decode_parse_latin1_all_streams(benchmark::State& state) {
  static const std::string body = to_latin1(all_streams_text());
  decode_and_parse(state, body);
}

BENCHMARK(decode_parse_all_streams)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_owned_parse_all_streams)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_parse_latin1_all_streams)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestro::bench
