// A loaded list of 100,000 channels reaching the channel list on the ui thread, as the main
// window's hand-over runs it: set_channels, then refresh_list (rebuild with the stars, view reset).
// And the parts that run before, on the download worker: lower_names lowering every name,
// measure_names measuring every name.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/m3u/m3u.h"
#include "catalogue/name_width.h"
#include "inputs.h"
#include "list_under_test.h"

namespace kestro::bench {
namespace {

const std::shared_ptr<const ChannelList>& big_list() {
  static const auto list = std::make_shared<const ChannelList>(loaded_channel_list(BIG_LIST));
  return list;
}

enum class Before { empty_list, big_list };

void hand_over(benchmark::State& state, Before before, bool paint) {
  ListUnderTest list;
  list.star_some(*big_list());
  for (auto _ : state) {
    // Each iteration gets a list of its own, made on a thread of its own as each load's is, so
    // that it comes from a worker's heap as in the player.
    state.PauseTiming();
    std::shared_ptr<const ChannelList> arrived;
    std::thread([&arrived] { arrived = std::make_shared<const ChannelList>(*big_list()); }).join();
    if (before == Before::empty_list) {
      list.model().set_channels(nullptr);
      list.refresh();
      QApplication::processEvents();
    }
    state.ResumeTiming();
    // Replacing a shown list frees the old one here, on the ui thread.
    list.model().set_channels(std::move(arrived));
    list.refresh();
    if (paint) list.paint();
  }
  list.check_ready();
  state.counters["rows"] = static_cast<double>(list.model().row_count());
  report_peak_rss(state);
}

// The worker's step between parsing and posting: lower_names over a parsed 100,000-channel list.
void make_channel_list_100k(benchmark::State& state) {
  const ChannelList parsed = parse_channel_list(repeated_playlist(BIG_LIST));
  for (auto _ : state) {
    state.PauseTiming();
    ChannelList list = parsed;
    state.ResumeTiming();
    lower_names(list);
    benchmark::DoNotOptimize(&list);
    state.PauseTiming();
    list = {};
    state.ResumeTiming();
  }
  report_peak_rss(state);
}

// A list whose one long name is 10 MB reaching the shown list, then the event loop's first paint:
// the row shows only the first characters of that name.
void long_name_10mb_painted(benchmark::State& state) {
  std::string name;
  while (name.size() < (10u << 20)) name += "Doordarshan दूरदर्शन ";
  const auto arrived = std::make_shared<const ChannelList>(
      make_channel_list({{name, "http://127.0.0.1/long", "", ""}, {"Short", "http://a/", "", ""}}));
  ListUnderTest list;
  for (auto _ : state) {
    state.PauseTiming();
    list.model().set_channels(nullptr);
    list.refresh();
    QApplication::processEvents();
    state.ResumeTiming();
    list.model().set_channels(arrived);
    list.refresh();
    list.paint();
  }
  list.check_ready();
  report_peak_rss(state);
}

// The worker's other step: measure_names giving each of the 100,000 names its width in columns,
// so that the ui thread measures only the widest few rows for the list's sideways range.
void measure_names_100k(benchmark::State& state) {
  ChannelList list = parse_channel_list(repeated_playlist(BIG_LIST));
  for (auto _ : state) {
    measure_names(list);
    benchmark::DoNotOptimize(list.columns.data());
  }
  report_peak_rss(state);
}

// The target case: a new category's list replaces the one on show.
BENCHMARK_CAPTURE(hand_over, replace_100k, Before::big_list, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(hand_over, first_100k, Before::empty_list, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(hand_over, replace_100k_painted, Before::big_list, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(long_name_10mb_painted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(make_channel_list_100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(measure_names_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestro::bench
