// The "Audio Devices" box text and the start-up audio check, against a fake engine whose device
// list the test chooses.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "playback/audio.h"
#include "support/fake_engine.h"

namespace kestro {
namespace {

using testing::FakeEngine;

// Feeds chosen device descriptions or thrown errors through an engine and compares the complete
// resulting text, so wording, order and line breaks all count. The box text comes back from
// check_audio_devices as one string, while init_audio hands its lines to a callback that
// run_init_audio gathers in order. Where the effect on the engine matters too, the tests read its
// call log, its volume or a counter of attempts.
const std::string NO_DEVICES =
    "No physical audio devices detected\n"
    "\n"
    "✓ Audio streams are active and can be captured by screen recorders\n"
    "✓ Install a virtual audio cable if you need to hear sound\n"
    "\n"
    "Recommended: VB-Audio Virtual Cable or similar";

// An engine whose device query (and, if asked, volume setting) fails.
class FailingEngine : public FakeEngine {
 public:
  bool fail_set_volume = false;
  // Counts attempts that throw as well; those never reach the base class, so the call log cannot
  // show them.
  int set_volume_attempts = 0;

  std::optional<std::vector<AudioDevice>> audio_devices() override {
    // Logged here because the throw comes before any base class call could record the query.
    calls.push_back("audio_devices");
    throw std::runtime_error("device enumeration failed");
  }
  void set_volume(int percent) override {
    ++set_volume_attempts;
    if (fail_set_volume) throw std::runtime_error("no volume today");
    FakeEngine::set_volume(percent);
  }
};

// An empty optional becomes a device without a description, which is different from an engine that
// has no device list at all.
std::vector<AudioDevice> devices_of(const std::vector<std::optional<std::string>>& descriptions) {
  std::vector<AudioDevice> devices;
  for (const auto& description : descriptions) devices.push_back(AudioDevice{description});
  return devices;
}

TEST(CheckAudioDevices, NoDeviceListGivesTheSixLineExplanation) {
  FakeEngine engine;
  engine.devices = std::nullopt;
  EXPECT_EQ(check_audio_devices(engine), NO_DEVICES);
}

TEST(CheckAudioDevices, ListsDescriptionsInEngineOrderWithoutFinalLineBreak) {
  FakeEngine engine;
  // Sorting would put HDMI 2 before Speakers, so this order shows the engine's own is kept.
  engine.devices = devices_of({"Default", "Speakers (Realtek® Audio) 🎧", "HDMI 2"});
  EXPECT_EQ(check_audio_devices(engine),
            "✓ Audio devices found:\n\nDefault\nSpeakers (Realtek® Audio) 🎧\nHDMI 2");
}

// Each row is one bad description among good ones: the bad one alone becomes "Unknown device".
TEST(CheckAudioDevices, AbsentOrInvalidUtf8DescriptionIsUnknownDevice) {
  struct Case {
    const char* why;
    std::optional<std::string> description;
  };
  // Each bad row breaks one UTF-8 rule: C0 AF, for example, yields 2F, a slash that must be
  // written as one byte, and F4 90 80 80 yields 110000, one past the last code point.
  const std::vector<Case> cases = {
      {"absent", std::nullopt},
      {"byte FF", std::string("Speaker \xFF")},
      {"Latin-1 e-acute", std::string("Haut-parleur int\xE9rieur")},
      {"lone continuation byte", std::string("\x80")},
      {"overlong slash", std::string("\xC0\xAF")},
      {"overlong three-byte NUL", std::string("\xE0\x80\x80")},
      {"UTF-16 surrogate", std::string("\xED\xA0\x80")},
      {"above U+10FFFF", std::string("\xF4\x90\x80\x80")},
      {"cut-off sequence at the end", std::string("Euro \xE2\x82")},
      {"lead byte followed by ASCII", std::string("\xE2(x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeEngine engine;
    // The last neighbour ends in a valid three-byte euro sign, so a check that refused everything
    // outside ASCII would fail here.
    engine.devices = devices_of({"First", c.description, "Last \xE2\x82\xAC"});
    EXPECT_EQ(check_audio_devices(engine),
              "✓ Audio devices found:\n\nFirst\nUnknown device\nLast €");
  }
}

TEST(CheckAudioDevices, FailureBecomesTheErrorText) {
  FailingEngine engine;
  EXPECT_EQ(check_audio_devices(engine), "Error checking devices: device enumeration failed");
}

std::vector<std::string> run_init_audio(Engine& engine) {
  std::vector<std::string> lines;
  init_audio(engine, [&lines](const std::string& line) { lines.push_back(line); });
  return lines;
}

TEST(InitAudio, WithoutDevicesWarnsInTwoLines) {
  FakeEngine engine;
  engine.devices = std::nullopt;
  EXPECT_EQ(
      run_init_audio(engine),
      (std::vector<std::string>{
          "✓ Default volume set to 75%", "⚠️ WARNING: No physical audio devices detected!",
          "Audio will still work for screen recording if virtual audio device is present"}));
}

// The slider and label already show 75: the check touches the engine's volume and nothing else.
TEST(InitAudio, WithDevicesSetsOnlyTheEngineVolume) {
  FakeEngine engine;
  // Starts away from 75, so the final volume check can pass only if the setting reached the
  // engine.
  engine.volume_answer = 30;
  engine.devices = devices_of({"Default"});
  EXPECT_EQ(run_init_audio(engine),
            (std::vector<std::string>{"✓ Default volume set to 75%",
                                      "✓ Audio devices found - audio will play normally"}));
  // Comparing the whole log also fixes the order: volume first, then the device query.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"set_volume 75", "audio_devices"}));
  EXPECT_EQ(engine.volume_answer, DEFAULT_VOLUME);
}

// An engine without audio output ignores the setting; the line is printed all the same.
TEST(InitAudio, VolumeLinePrintedWhateverTheEngineMadeOfIt) {
  FakeEngine engine;
  engine.volume_answer = -1;
  engine.volume_stuck = true;
  engine.devices = std::nullopt;
  const auto lines = run_init_audio(engine);
  // Stops here on an empty result, since front() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "✓ Default volume set to 75%");
  EXPECT_EQ(engine.volume(), -1);
}

// The volume is set, the query throws, the error is printed and the volume is set again, with
// neither a second volume line nor a second query.
TEST(InitAudio, DeviceFailurePrintsErrorAndSetsVolumeOnceMore) {
  FailingEngine engine;
  EXPECT_EQ(run_init_audio(engine),
            (std::vector<std::string>{"✓ Default volume set to 75%",
                                      "Audio init error: device enumeration failed"}));
  EXPECT_EQ(engine.set_volume_attempts, 2);
  EXPECT_EQ(engine.calls,
            (std::vector<std::string>{"set_volume 75", "audio_devices", "set_volume 75"}));
}

// A failing first step skips its line; the retry fails too and is swallowed.
TEST(InitAudio, VolumeFailureSkipsTheVolumeLineAndTheRetryFailureIsIgnored) {
  FailingEngine engine;
  engine.fail_set_volume = true;
  std::vector<std::string> lines;
  // The assignment sits inside the macro so that an exception escaping the retry is reported as
  // this test's failure.
  ASSERT_NO_THROW(lines = run_init_audio(engine));
  EXPECT_EQ(lines, (std::vector<std::string>{"Audio init error: no volume today"}));
  EXPECT_EQ(engine.set_volume_attempts, 2);
}

}  // namespace
}  // namespace kestro
