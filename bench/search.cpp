// One key release in the search field over 100,000 channels, as apply_search runs it:
// filter_channels (lower-casing the text, matching every pre-lowered name), then refresh_list (the
// model's rebuild with the stars, the view's reset).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "catalogue/channel_list.h"
#include "inputs.h"
#include "list_under_test.h"

namespace kestro::bench {
namespace {

ListUnderTest& loaded_list() {
  static ListUnderTest* list = [] {
    auto channels = std::make_shared<const ChannelList>(loaded_channel_list(BIG_LIST));
    auto* l = new ListUnderTest;  // lives until exit, like the main window's list
    l->star_some(*channels);
    l->model().set_channels(channels);
    l->refresh();
    return l;
  }();
  return *list;
}

enum class Until { filtered, refreshed, painted };

void key_release(benchmark::State& state, const std::string& text, Until until) {
  ListUnderTest& list = loaded_list();
  for (auto _ : state) {
    std::vector<std::uint32_t> rows = filter_channels(list.model().channels(), text);
    if (until == Until::filtered) {
      benchmark::DoNotOptimize(rows.data());
      continue;
    }
    list.model().set_filtered(std::move(rows));
    list.refresh();
    if (until == Until::painted) list.paint();
  }
  if (until != Until::filtered) list.check_ready();
  state.counters["rows"] = static_cast<double>(list.model().row_count());
  report_peak_rss(state);
}

// "a": the first letter typed, in 60% of the names. "zee": a few hundred rows. "тв": Cyrillic, so
// the text goes through the full Unicode lower-casing. "": the field emptied again, every row.
BENCHMARK_CAPTURE(key_release, most_a, std::string("a"), Until::refreshed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(key_release, few_zee, std::string("zee"), Until::refreshed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(key_release, non_ascii_tv, std::string("ТВ"), Until::refreshed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(key_release, all_empty, std::string(), Until::refreshed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The parts: filtering alone, and the key release up to the first paint of the list.
BENCHMARK_CAPTURE(key_release, filter_only_a, std::string("a"), Until::filtered)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(key_release, painted_a, std::string("a"), Until::painted)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestro::bench
