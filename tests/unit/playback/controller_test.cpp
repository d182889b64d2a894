// Channel starts, the transport row, volume and mute, against a fake engine and a stepped clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include "playback/audio.h"
#include "playback/controller.h"
#include "support/fake_engine.h"
#include "support/manual_scheduler.h"

namespace kestro {
namespace {

struct Rows : ChannelRows {
  std::vector<Channel> channels;
  int row_count() const override { return static_cast<int>(channels.size()); }
  ChannelRef row(int i) const override { return channels.at(static_cast<std::size_t>(i)); }
};

// The widgets as the rules see them; the slider starts at 75 like the real one.
struct Widgets : PlaybackView {
  // A double, though show_slider writes whole numbers: a test can put the slider at 62.9 and see
  // whether the fraction is dropped.
  double slider = DEFAULT_VOLUME;
  std::string label = "🔊 75%";
  std::string mute_button = MUTE_TEXT;
  int attaches = 0;
  double slider_value() const override { return slider; }
  void show_slider(int value) override { slider = value; }
  void show_volume_label(const std::string& text) override { label = text; }
  void show_mute_button(const std::string& text) override { mute_button = text; }
  void attach_video() override { ++attaches; }
};

// The controller is declared last because it works on the members above it: they are constructed
// before it and destroyed after it. Its print callback captures `this`, so lines land in
// `printed`.
struct Playback : ::testing::Test {
  testing::FakeEngine engine;
  testing::ManualScheduler clock;
  Rows rows;
  Widgets widgets;
  std::vector<std::string> printed;
  PlaybackController controller{engine, clock, rows, widgets,
                                [this](const std::string& line) { printed.push_back(line); }};

  // Swaps the list without telling the controller, whose current_index stays as it was; the search
  // test below relies on that. The number that ends the address identifies the row in later
  // checks.
  void give_rows(int n) {
    rows.channels.clear();
    for (int i = 0; i < n; ++i) {
      rows.channels.push_back(
          {"Channel " + std::to_string(i), "http://127.0.0.1/" + std::to_string(i), "", ""});
    }
  }
  // Keeps the log's order and drops "play", "set_volume" and the like. rfind with position 0 can
  // match at the start of the string alone, so it is a prefix test.
  std::vector<std::string> media_calls() const {
    std::vector<std::string> out;
    for (const auto& c : engine.calls) {
      if (c.rfind("set_media", 0) == 0) out.push_back(c);
    }
    return out;
  }
};

TEST_F(Playback, StartSetsMediaPlaysAndRunsAttachVolumeDisplayByTheirDelays) {
  give_rows(3);
  // Differs from the slider's 62 on purpose: if the display were refreshed before the slider's
  // volume reached the engine, 40 would show up in the last two checks.
  engine.volume_answer = 40;  // what the engine reports after the start
  widgets.slider = 62.9;
  controller.play_index(1);
  EXPECT_EQ(controller.current_index(), 1);
  EXPECT_EQ(engine.last_location, "http://127.0.0.1/1");
  // An ASSERT, since the next lines index the log and must not run on a shorter one.
  ASSERT_GE(engine.calls.size(), 2u);
  EXPECT_EQ(engine.calls[0], "set_media http://127.0.0.1/1");
  EXPECT_EQ(engine.calls[1], "play");
  // Listed in the order they were scheduled, not the order they fire: volume at 100 ms, attach at
  // 50, display at 200. The advances below stop at 50, 50 + 50 = 100 and 100 + 100 = 200.
  EXPECT_EQ(clock.delays(), (std::vector<int>{100, 50, 200}));

  clock.advance(50);
  EXPECT_EQ(widgets.attaches, 1);
  // Attaching the video goes through the view, and the volume is not due yet, so the engine has
  // heard nothing new.
  EXPECT_EQ(engine.calls.size(), 2u);
  clock.advance(50);
  EXPECT_EQ(engine.calls.back(), "set_volume 62") << "the slider's value, truncated";
  clock.advance(100);
  // From 62.9 to exactly 62: the display follow-up wrote the slider back as a whole number.
  EXPECT_EQ(widgets.slider, 62);
  EXPECT_EQ(widgets.label, "🔊 62%");
}

TEST_F(Playback, OutOfRangeStartsDoNothingAtAll) {
  give_rows(2);
  // With two rows the valid indexes are 0 and 1, so -1 and 2 sit just outside and the other two
  // far outside.
  for (int i : {-1, 2, 99, -100}) {
    SCOPED_TRACE(i);
    controller.play_index(i);
  }
  // On an empty list even index 0 is out of range.
  give_rows(0);
  controller.play_index(0);
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_TRUE(clock.delays().empty());
  EXPECT_EQ(controller.current_index(), -1);
}

TEST_F(Playback, TransportDoesNotClampButKeysDo) {
  struct Case {
    const char* name;
    int rows;
    int start;  // -1: nothing started
    void (PlaybackController::*action)();
    int expect_index;  // current_index after
    // Includes the start that sets the case up when `start` is not -1. "next at the last row"
    // therefore expects 1, the setup alone, and "Right at the last row" expects 2, the setup and
    // the restart.
    std::size_t expect_starts;
  };
  const std::vector<Case> cases = {
      {"next with nothing started starts row 0", 3, -1, &PlaybackController::next, 0, 1},
      {"previous with nothing started does nothing", 3, -1, &PlaybackController::previous, -1, 0},
      {"next at the last row does nothing", 3, 2, &PlaybackController::next, 2, 1},
      {"previous at the first row does nothing", 3, 0, &PlaybackController::previous, 0, 1},
      {"Right at the last row starts it again", 3, 2, &PlaybackController::key_next, 2, 2},
      {"Left at the first row starts it again", 3, 0, &PlaybackController::key_previous, 0, 2},
      {"Right with nothing started starts row 0", 3, -1, &PlaybackController::key_next, 0, 1},
      {"Left with nothing started starts row 0", 3, -1, &PlaybackController::key_previous, 0, 1},
      {"Right in the middle", 3, 1, &PlaybackController::key_next, 2, 2},
      {"Right on an empty list", 0, -1, &PlaybackController::key_next, -1, 0},
      {"Left on an empty list", 0, -1, &PlaybackController::key_previous, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine, clock and controller for the case, so that neither the log nor current_index
    // leaks from the one before. The widgets are shared because no case looks at them.
    testing::FakeEngine fresh_engine;
    testing::ManualScheduler fresh_clock;
    Rows fresh_rows;
    for (int i = 0; i < c.rows; ++i)
      fresh_rows.channels.push_back({"n", std::to_string(i), "", ""});
    PlaybackController p(fresh_engine, fresh_clock, fresh_rows, widgets, [](const std::string&) {});
    if (c.start >= 0) p.play_index(c.start);
    (p.*c.action)();
    EXPECT_EQ(p.current_index(), c.expect_index);
    std::size_t starts = 0;
    // The comparison adds 0 or 1. It counts "play" rather than "set_media", so a start counts once
    // it has been carried through.
    for (const auto& call : fresh_engine.calls) starts += call == "play";
    EXPECT_EQ(starts, c.expect_starts);
  }
}

// The desktop bus's Next and Previous: a call while the last start settles (until its display
// follow-up has run) is held, the newest held row starts when it settles. A flood of 2,000
// alternating calls, one a millisecond, makes one start per settled start at most, each at least
// DISPLAY_DELAY after the one before, and ends on the row the calls add up to.
TEST_F(Playback, AFloodOfBusCallsStartsOncePerSettledStartAndEndsWhereTheCallsAddUp) {
  // Row 3 of 10 has neighbours on both sides. No step is lost at an end of the list, and the calls
  // can be summed exactly.
  give_rows(10);
  controller.play_index(3);
  std::vector<std::pair<std::int64_t, std::string>> starts;  // (time, location)
  // Records starts not seen before. The + 1 skips the first log entry, the play_index(3) above.
  // The time noted is that of this check, not of the start itself, which is why the loop checks at
  // every millisecond.
  auto note_starts = [&] {
    for (std::size_t k = starts.size() + 1; k < media_calls().size(); ++k)
      starts.emplace_back(clock.now(), media_calls()[k]);
  };
  for (int call = 0; call < 2000; ++call) {
    // Next wants row 4, the Previous after it row 3 again. The first 200 calls thus cancel out and
    // the first start settles with nothing to do; call 200 finds nothing held and starts row 4 at
    // once.
    if (call % 2 == 0) {
      controller.next_when_settled();
    } else {
      controller.previous_when_settled();
    }
    // Before the clock moves, so a start made inside the call gets the call's own time.
    note_starts();
    clock.advance(1);
  }
  // Lets the last start settle and a row still held begin; the longer advance after it lets that
  // start settle too.
  clock.advance(DISPLAY_DELAY);
  note_starts();
  clock.advance(10 * DISPLAY_DELAY);
  note_starts();

  EXPECT_EQ(controller.current_index(), 3) << "1,000 Next and 1,000 Previous";
  ASSERT_FALSE(starts.empty()) << "the first call comes after a settled start";
  // With the display follow-up at 200 ms, as in the first test, this is 2000 / 200 + 1 = 11 starts
  // for 2,000 calls.
  EXPECT_LE(starts.size(), 2000u / DISPLAY_DELAY + 1);
  for (std::size_t k = 1; k < starts.size(); ++k)
    EXPECT_GE(starts[k].first - starts[k - 1].first, DISPLAY_DELAY) << "start " << k;
  EXPECT_EQ(engine.last_location, "http://127.0.0.1/3");
  // A follow-up that kept rescheduling itself would still be counted here.
  EXPECT_EQ(clock.pending(), 0u) << "nothing is left waiting";
}

// A few calls a second (a person at the media keys) stay exact: each one starts its channel.
TEST_F(Playback, BusCallsAFewASecondEachStartTheirChannel) {
  give_rows(5);
  controller.play_index(0);
  for (auto step :
       {&PlaybackController::next_when_settled, &PlaybackController::next_when_settled,
        &PlaybackController::next_when_settled, &PlaybackController::previous_when_settled}) {
    // Longer than the 200 ms a start takes to settle, so no call finds an unsettled start and none
    // is held.
    clock.advance(250);
    (controller.*step)();
  }
  clock.advance(1000);
  // The whole log in order, 0, 1, 2, 3, 2: a skipped or doubled start would show as well as a
  // wrong last row.
  EXPECT_EQ(media_calls(), (std::vector<std::string>{
                               "set_media http://127.0.0.1/0", "set_media http://127.0.0.1/1",
                               "set_media http://127.0.0.1/2", "set_media http://127.0.0.1/3",
                               "set_media http://127.0.0.1/2"}));
  EXPECT_EQ(controller.current_index(), 2);
}

// What becomes of held calls: each case starts row `from` of 3 rows, makes its calls within the
// start's settling time, and lists the rows started after it.
TEST_F(Playback, HeldBusCallsTable) {
  using Step = std::function<void(PlaybackController&)>;
  // Wrapped in std::function so that one table can mix bus calls with lambdas that pass an
  // argument, such as play_index(2).
  const Step next = [](PlaybackController& p) { p.next_when_settled(); };
  const Step previous = [](PlaybackController& p) { p.previous_when_settled(); };
  struct Case {
    const char* name;
    int from;
    std::vector<Step> calls;
    // Leaves out the start of `from`. An empty list means that the held calls led to no start.
    std::vector<int> expect_started;
  };
  // Bus calls step from the held row if there is one: from row 0, three Next hold 1, then 2, and
  // the third has nowhere to go. A key steps from current_index instead: in the last case Previous
  // holds row 0, yet Right goes from row 1 to row 2.
  const std::vector<Case> cases = {
      {"three Next from row 0 are one start, of row 2 (past the end is no step)",
       0,
       {next, next, next},
       {2}},
      {"Previous at the first row does nothing, then Next moves on from there",
       0,
       {previous, next},
       {1}},
      {"Next then Previous add up to the channel that plays: no start", 1, {next, previous}, {}},
      {"a click while a call is held is newer: the held row never starts",
       0,
       {next, [](PlaybackController& p) { p.play_index(2); }},
       {2}},
      {"a key while a call is held: the same",
       1,
       {previous, [](PlaybackController& p) { p.key_next(); }},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeEngine fresh_engine;
    testing::ManualScheduler fresh_clock;
    Rows fresh_rows;
    for (int i = 0; i < 3; ++i) fresh_rows.channels.push_back({"n", std::to_string(i), "", ""});
    PlaybackController p(fresh_engine, fresh_clock, fresh_rows, widgets, [](const std::string&) {});
    p.play_index(c.from);
    // Taken after the first start, so the scan below sees what came later.
    const std::size_t before = fresh_engine.calls.size();
    for (const Step& call : c.calls) {
      // At most three calls, 30 ms in all, well inside the settling time.
      fresh_clock.advance(10);
      call(p);
    }
    // Long enough for the start to settle, a held row to start and that start to settle in turn. A
    // held row that should have been dropped would have had time to appear.
    fresh_clock.advance(5 * DISPLAY_DELAY);
    std::vector<int> started;
    for (std::size_t k = before; k < fresh_engine.calls.size(); ++k) {
      const std::string& call = fresh_engine.calls[k];
      // "set_media " is 10 characters and the locations here are bare row numbers, so "set_media
      // 2" gives 2.
      if (call.rfind("set_media ", 0) == 0) started.push_back(std::stoi(call.substr(10)));
    }
    EXPECT_EQ(started, c.expect_started);
  }
}

// A held row whose start fails (its handler ends, as every start failure does) holds nothing up:
// the next call starts at once.
TEST_F(Playback, AFailedHeldStartDoesNotHoldLaterCalls) {
  give_rows(4);
  controller.play_index(0);
  // No time has passed since row 0 started, so row 1 is held rather than started.
  controller.next_when_settled();
  // Switched on after row 0 has started, so the failure hits the held start alone.
  engine.throw_on_set_media = true;
  // The held start runs inside the clock's advance, so its exception comes out there and not from
  // the call that asked for the row.
  EXPECT_THROW(clock.advance(DISPLAY_DELAY), std::runtime_error);
  engine.throw_on_set_media = false;
  // Counted after the failure, so the check does not depend on whether the failed attempt was
  // logged.
  const std::size_t before = media_calls().size();
  controller.next_when_settled();
  ASSERT_EQ(media_calls().size(), before + 1) << "started at once, not held";
  EXPECT_EQ(media_calls().back(), "set_media http://127.0.0.1/2")
      << "the failed start had made row 1 current, as a failed click does";
}

TEST_F(Playback, KeysAfterASearchLeftFewerRowsThanCurrentIndex) {
  // current_index 5, and a search leaves `left` rows.
  struct Case {
    int left;
    void (PlaybackController::*key)();
    int expect;  // current_index after; 5 means nothing started
  };
  // Right aims for row 6 and is clamped to the last row: 4 of five rows, 2 of three. Left aims for
  // row 4, which exists with five rows but not with four, and it is not clamped down to the last
  // row.
  const std::vector<Case> cases = {
      {5, &PlaybackController::key_next, 4},      // Right: the last row
      {3, &PlaybackController::key_next, 2},      // Right: the last row
      {5, &PlaybackController::key_previous, 4},  // Left: exactly current_index rows left
      {4, &PlaybackController::key_previous, 5},  // Left: fewer, nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    // The controller is shared by the cases, so the full list must be back before row 5 can be
    // started again.
    give_rows(10);
    controller.play_index(5);
    give_rows(c.left);
    const std::size_t before = media_calls().size();
    (controller.*c.key)();
    EXPECT_EQ(controller.current_index(), c.expect);
    EXPECT_EQ(media_calls().size(), before + (c.expect == 5 ? 0u : 1u));
  }
}

TEST_F(Playback, VolumeStepTable) {
  struct Case {
    int engine_volume;
    // When set, the engine keeps its answer whatever volume it is given.
    bool stuck;
    int delta;
    int expect;
  };
  const std::vector<Case> cases = {
      {73, false, 5, 78},
      {73, false, -5, 68},
      {100, false, 5, 100},
      {0, false, -5, 0},
      {98, false, 5, 100},
      {2, false, -5, 0},
      // Without an audio output the engine keeps answering -1, which counts as 75.
      {-1, true, 5, 80},
      {-1, true, -5, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.engine_volume) + " " + std::to_string(c.delta));
    // A step begins from the engine's answer, not from the slider, which still shows the previous
    // case: the second case goes from 73 to 68 although the slider stands at 78.
    engine.volume_answer = c.engine_volume;
    engine.volume_stuck = c.stuck;
    controller.volume_step(c.delta);
    EXPECT_EQ(engine.calls.back(), "set_volume " + std::to_string(c.expect));
    // In the stuck cases the engine still answers -1 here, so the widgets must show the computed
    // volume, not one read back.
    EXPECT_EQ(widgets.slider, c.expect);
    EXPECT_EQ(widgets.label, "🔊 " + std::to_string(c.expect) + "%");
  }
  // Stuck at -1, pressing plus twice still gives 80.
  engine.volume_answer = -1;
  // Both presses read -1, take it as 75 and arrive at 80. Stepping from the slider would have
  // given 85 the second time.
  engine.volume_stuck = true;
  controller.volume_step(5);
  controller.volume_step(5);
  EXPECT_EQ(widgets.slider, 80);
}

TEST_F(Playback, MuteReadsTheStateBackAndMinusOneCountsAsMuted) {
  controller.toggle_mute();
  EXPECT_EQ(engine.mute_answer, 1);
  EXPECT_EQ(widgets.mute_button, UNMUTE_TEXT);
  EXPECT_EQ(widgets.label, MUTED_LABEL);

  // Unlike the slider's 75, so the label and slider below can have got their 40 from the engine
  // alone.
  engine.volume_answer = 40;
  controller.toggle_mute();
  EXPECT_EQ(widgets.mute_button, MUTE_TEXT);
  EXPECT_EQ(widgets.label, "🔊 40%") << "unmuting shows the engine's volume";
  EXPECT_EQ(widgets.slider, 40);

  // No audio output: the engine answers -1 whatever it is told.
  engine.mute_answer = -1;
  engine.mute_stuck = true;
  // Makes front() the first call of the next toggle.
  engine.calls.clear();
  controller.toggle_mute();
  EXPECT_EQ(engine.calls.front(), "set_mute 0") << "-1 is muted, so it asks to unmute";
  // The request to unmute did not take, and the button follows the state read back, not the one
  // asked for.
  EXPECT_EQ(widgets.mute_button, UNMUTE_TEXT);
  EXPECT_EQ(widgets.label, MUTED_LABEL);
}

TEST_F(Playback, WhileMutedVolumeChangesShowThePercentageAndKeepUnmute) {
  give_rows(1);
  engine.volume_answer = 75;
  controller.toggle_mute();
  ASSERT_EQ(widgets.label, MUTED_LABEL);
  controller.volume_step(5);
  EXPECT_EQ(widgets.label, "🔊 80%");
  EXPECT_EQ(engine.mute_answer, 1) << "still muted";
  // Truncated, not rounded: 33.7 shows as 33.
  controller.on_volume_change(33.7);
  EXPECT_EQ(widgets.label, "🔊 33%");

  // Unmutes and mutes again, which brings back the muted label that the percentages had replaced.
  controller.toggle_mute();
  controller.toggle_mute();
  ASSERT_EQ(widgets.label, MUTED_LABEL);
  controller.play_index(0);
  // Reaches the display follow-up, which writes the percentage over the muted label but leaves the
  // button alone.
  clock.advance(200);
  EXPECT_EQ(widgets.label, "🔊 " + std::to_string(engine.volume_answer) + "%");
  EXPECT_EQ(widgets.mute_button, UNMUTE_TEXT);
}

TEST_F(Playback, UpdateDisplayWithNegativeVolumeResetsEverythingTo75) {
  engine.volume_answer = -1;
  engine.volume_stuck = true;
  // Away from 75, so the checks below prove that the slider and label were really rewritten.
  widgets.slider = 10;
  widgets.label = "🔊 10%";
  controller.update_volume_display();
  EXPECT_EQ(engine.calls.front(), "set_volume 75");
  EXPECT_EQ(widgets.slider, 75);
  EXPECT_EQ(widgets.label, "🔊 75%");
}

// An engine whose calls fail, to show that each operation prints its own line and goes on.
struct FailingEngine : testing::FakeEngine {
  // Three calls fail; the rest behave as in the base class.
  int volume() override { throw std::runtime_error("no engine"); }
  int mute() override { throw std::runtime_error("no engine"); }
  void set_volume(int) override { throw std::runtime_error("no engine"); }
};

TEST(PlaybackFailures, EachOperationPrintsItsOwnLine) {
  FailingEngine engine;
  testing::ManualScheduler clock;
  Rows rows;
  Widgets widgets;
  std::vector<std::string> printed;
  PlaybackController c(engine, clock, rows, widgets,
                       [&](const std::string& line) { printed.push_back(line); });
  // The sign of the step picks the message: +5 reports "Volume up", -5 "Volume down".
  c.volume_step(5);
  c.volume_step(-5);
  c.toggle_mute();
  c.on_volume_change(10);
  c.update_volume_display();  // silent
  // Comparing the whole list also proves that the last call printed nothing and that a failure did
  // not stop the operations after it.
  EXPECT_EQ(printed,
            (std::vector<std::string>{"Volume up error: no engine", "Volume down error: no engine",
                                      "Mute error: no engine", "Volume error: no engine"}));
}

TEST_F(Playback, AStartPassesTheRowsOwnRequestOptions) {
  rows.channels = {
      {"Plain", "http://127.0.0.1/plain", "", ""},
      {"Protected", "http://127.0.0.1/protected", "Agent/2.0", "https://ref.example/"}};
  // The row with options goes first, so any left over would show up when the plain row starts.
  controller.play_index(1);
  EXPECT_EQ(engine.last_location, "http://127.0.0.1/protected");
  // The row's third field becomes the user agent option and its fourth the referrer; an empty
  // field adds no option, as the plain row shows.
  EXPECT_EQ(engine.last_options, (std::vector<std::string>{":http-user-agent=Agent/2.0",
                                                           ":http-referrer=https://ref.example/"}));
  controller.play_index(0);
  EXPECT_EQ(engine.last_location, "http://127.0.0.1/plain");
  EXPECT_TRUE(engine.last_options.empty());
}

// The index moves before the engine is asked, so that the next "⏭" goes on from the row that
// failed.
TEST(PlaybackFailures, AFailedStartStillMovesTheCurrentIndexAndSchedulesNothing) {
  testing::FakeEngine engine;
  engine.throw_on_set_media = true;
  testing::ManualScheduler clock;
  Rows rows;
  rows.channels = {{"a", "http://127.0.0.1/a", "", ""}};
  Widgets widgets;
  PlaybackController c(engine, clock, rows, widgets, [](const std::string&) {});
  // The failure reaches the caller as an exception and is not turned into a printed line.
  EXPECT_THROW(c.play_index(0), std::runtime_error);
  EXPECT_EQ(c.current_index(), 0);
  // The follow-ups are scheduled after the engine has accepted the media, so a failed start leaves
  // no attach, volume or display step behind.
  EXPECT_TRUE(clock.delays().empty());
}

}  // namespace
}  // namespace kestro
