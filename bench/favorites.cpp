// The favourites store with a big map: 15 categories of 1,000 starred URLs each.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/m3u/m3u.h"
#include "catalogue/sources.h"
#include "favorites/favorites.h"
#include "favorites/favorites_file.h"
#include "inputs.h"

namespace kestro::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t CATEGORIES = 15;
constexpr std::size_t URLS_PER_CATEGORY = 1000;

// Real category names and real stream URLs, a different slice of the playlist for each category.
const Favorites& big_map() {
  static const Favorites favs = [] {
    const ChannelList channels = parse_channel_list(all_streams_text());
    const std::vector<std::string> categories = category_names();
    Favorites f;
    for (std::size_t c = 0; c < CATEGORIES; ++c) {
      std::vector<std::string>& urls = f.ensure(categories[c]);
      for (std::size_t i = 0; i < URLS_PER_CATEGORY; ++i) {
        urls.emplace_back(channels.at((c * URLS_PER_CATEGORY + i) % channels.size()).url);
      }
    }
    return f;
  }();
  return favs;
}

// A directory of its own under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestro-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void favorites_parse(benchmark::State& state) {
  const std::string text = format_favorites(big_map());
  for (auto _ : state) {
    Favorites favs = parse_favorites(text);
    benchmark::DoNotOptimize(favs.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  report_peak_rss(state);
}

void favorites_format(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = format_favorites(big_map());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  report_peak_rss(state);
}

// Start-up's load: read the file and parse it.
void favorites_load(benchmark::State& state) {
  const TempDir dir;
  FavoritesFile file(dir.path() / "favorites.json");
  file.save(big_map());
  for (auto _ : state) {
    Favorites favs = file.load();
    if (favs.size() != CATEGORIES) state.SkipWithError("the saved map did not load back");
    benchmark::DoNotOptimize(favs.size());
  }
  report_peak_rss(state);
}

// A toggle's save: format, write a temporary file, flush it to disk, rename it over the old one.
void favorites_save(benchmark::State& state) {
  const TempDir dir;
  FavoritesFile file(dir.path() / "favorites.json");
  for (auto _ : state) file.save(big_map());
  state.counters["bytes"] = static_cast<double>(fs::file_size(file.path()));
  report_peak_rss(state);
}

BENCHMARK(favorites_parse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(favorites_format)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(favorites_load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(favorites_save)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestro::bench
