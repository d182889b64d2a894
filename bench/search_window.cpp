// One key release in the search field of the real main window over 100,000 channels, paid as the
// window pays it: the key release reaches apply_search (filter_channels, the model's reset, the
// view's reset), then the event loop runs until the channel list has been laid out and painted.
// The text is put into the field beforehand, outside the timing, as the key press did.
//
// The platform is offscreen unless QT_QPA_PLATFORM says otherwise (tools/run-benchmarks runs it
// once more on Xvfb, as xcb).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPoint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/guarded_application.h"
#include "app/kestro_app.h"
#include "catalogue/channel_list.h"
#include "catalogue/sources.h"
#include "favorites/favorites.h"
#include "inputs.h"
#include "list_under_test.h"
#include "shell/constants.h"
#include "support/fake_engine.h"
#include "support/manual_scheduler.h"
#include "support/test_support.h"
#include "widgets/channel_view.h"

namespace kestro::bench {
namespace {

namespace fs = std::filesystem;

class Window {
 public:
  Window() {
    for (const char* name : {"logo.png", "splash.png", "icon.ico"}) {
      fs::copy_file(fs::path(KESTRO_RESOURCES) / name, dir_.path() / name);
    }
    auto file = std::make_unique<FavoritesFile>(dir_.path() / "favorites.json");
    auto channels = std::make_shared<const ChannelList>(loaded_channel_list(BIG_LIST));
    // Favourites of the selected category: every 1000th channel, so that rows get stars.
    Favorites favorites = file->load();
    for (std::size_t i = 0; i < channels->size(); i += 1000) {
      toggle_favorite(favorites, std::string(ALL_INDIA_CATEGORY), std::string(channels->at(i).url));
    }
    app_ = std::make_unique<KestroApp>(
        engine_, clock_,
        AppConfig{{dir_.path(), ResourceKind::working_dir}, [](const std::string&) {}, {}, nullptr},
        std::move(file), std::move(favorites));
    clock_->advance(REVEAL_DELAY);  // the reveal; the first load fails at once (closed port)
    app_->window()->listbox()->viewport()->installEventFilter(&paints_);
    app_->hand_over(app_->load_generation(), std::move(channels));
    settle();
  }

  // Puts `text` into the field as a key press would, and lets the field repaint.
  void enter(const std::string& text) {
    app_->window()->search()->setText(QString::fromStdString(text));
    settle();
  }

  // The key release, then the event loop until the list is painted.
  void release_key() {
    const int before = paints_.paints;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(app_->window()->search(), &release);
    for (int i = 0; i < 1000 && paints_.paints == before; ++i) QApplication::processEvents();
    if (paints_.paints == before) throw std::logic_error("the list was not painted");
    // Painted with its rows, the first at the top, as the user must see it.
    if (rows() > 0 && app_->window()->listbox()->indexAt(QPoint(2, 2)).row() != 0) {
      throw std::logic_error("the list does not show its first row");
    }
  }

  int rows() const { return app_->model().row_count(); }

 private:
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  testing::TempDir dir_;
  testing::FakeEngine engine_;
  std::shared_ptr<testing::ManualScheduler> clock_ = std::make_shared<testing::ManualScheduler>();
  PaintCounter paints_;
  std::unique_ptr<KestroApp> app_;
};

Window& window() {
  static Window* w = new Window;  // lives until exit, like the player's window
  return *w;
}

void window_key_release(benchmark::State& state, const std::string& before,
                        const std::string& typed) {
  Window& w = window();
  for (auto _ : state) {
    state.PauseTiming();
    w.enter(before);
    w.release_key();
    w.enter(typed);
    state.ResumeTiming();
    w.release_key();
  }
  state.counters["rows"] = w.rows();
  report_peak_rss(state);
}

// "" -> "a": the first letter typed, 60% of the rows. "ze" -> "zee": a few hundred rows.
// "a" -> "": the field emptied again, back to all 100,000 rows. "zee" -> "zee tv": a dozen rows.
BENCHMARK_CAPTURE(window_key_release, typed_a, std::string(), std::string("a"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(window_key_release, typed_zee, std::string("ze"), std::string("zee"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(window_key_release, emptied, std::string("a"), std::string())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(window_key_release, few_rows, std::string("zee"), std::string("zee cinema"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Loads started by the window go to a closed port on this machine and fail at once.
  setenv("KESTRO_PLAYLIST_BASE", "http://127.0.0.1:9", 1);
  setenv("QT_ACCESSIBILITY", "0", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestro::GuardedApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The window stays alive to the end, as the player's does; nothing is torn down.
  std::fflush(nullptr);
  std::_Exit(0);
}
