#pragma once
// Inputs of the benchmarks, all made from the real playlist in bench/data, and the figures they
// report besides time.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/channel_list.h"
#include "core/channel.h"

namespace kestro::bench {

// The size of list that users load and that the targets are set for.
inline constexpr std::size_t BIG_LIST = 100'000;

// The whole file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

// all-streams.m3u of the public collection: 2.2 MB, 16,535 channels.
const std::string& all_streams_text();

// A playlist of `entries` stream records after one "#EXTM3U" header, made by repeating the real
// playlist's records in order, each with the lines that precede it ("#EXTINF", "#EXTVLCOPT").
std::string repeated_playlist(std::size_t entries);

// `count` channels: those of the real playlist, parsed, repeated in order.
std::vector<Channel> repeated_channels(std::size_t count);

// The list of repeated_playlist(count) as the player's load makes it: parsed, names lowered.
ChannelList loaded_channel_list(std::size_t count);

// Peak resident set size of the process so far, as the counter "peak_rss_MB". The runner starts
// one process per benchmark, so this is the peak of that benchmark with its inputs.
void report_peak_rss(benchmark::State& state);

}  // namespace kestro::bench
