// The sound ring between a player and the window's process: what the player writes comes out in
// order with its pts; whatever a hostile player writes into the ring's fields, the window reads
// nothing outside the ring's memory; and the pacer hands each frame over at its pts minus the
// window's own delay, with silence around it, pauses and flushes honoured.
#include "playback/handover/sound_ring.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "playback/handover/shared_memory.h"

namespace kestro::handover {
namespace {

std::vector<std::int16_t> tone(std::uint32_t frames, std::int16_t first) {
  std::vector<std::int16_t> samples(std::size_t{frames} * SOUND_CHANNELS);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(first + static_cast<std::int16_t>(i % 1000));
  }
  return samples;
}

// The ring in memory whose last byte is followed by an unreadable page, as a hostile player could
// make the window's reads go past it; and a writable view of the same bytes for that player.
class GuardedRing {
 public:
  GuardedRing() {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (SOUND_RING_BYTES + page - 1) / page;
    size_ = (pages + 2) * page;
    base_ = static_cast<char*>(
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    ::mprotect(base_, page, PROT_NONE);
    ::mprotect(base_ + (pages + 1) * page, page, PROT_NONE);
    ring_ = base_ + (pages + 1) * page - SOUND_RING_BYTES;  // ends where the guard page begins
  }
  ~GuardedRing() { ::munmap(base_, size_); }
  GuardedRing(const GuardedRing&) = delete;
  GuardedRing& operator=(const GuardedRing&) = delete;

  const void* data() const { return ring_; }
  SoundRingHeader& header() { return *reinterpret_cast<SoundRingHeader*>(ring_); }
  SoundSlot& slot(std::size_t i) {
    return reinterpret_cast<SoundSlot*>(ring_ + sizeof(SoundRingHeader))[i];
  }

 private:
  char* base_ = nullptr;
  char* ring_ = nullptr;
  std::size_t size_ = 0;
};

TEST(SoundRing, ChunksComeOutInOrderWithTheirPts) {
  const UniqueFd memory = make_sealed_memfd("sound", SOUND_RING_BYTES);
  const UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  SoundRingWriter writer(Mapping(memory.get(), SOUND_RING_BYTES, true), event.get());
  const Mapping view(memory.get(), SOUND_RING_BYTES, false);
  SoundRingReader reader(view.data());
  EXPECT_FALSE(reader.next());

  const auto first = tone(1024, 1);
  const auto big = tone(SOUND_SLOT_FRAMES + 100, 7);  // split over two slots
  writer.write(first.data(), 1024, 1'000'000);
  writer.write(big.data(), SOUND_SLOT_FRAMES + 100, 2'000'000);
  std::uint64_t signals = 0;
  ASSERT_EQ(::read(event.get(), &signals, sizeof signals), static_cast<ssize_t>(sizeof signals));
  EXPECT_EQ(signals, 2U);  // one signal a write

  auto a = reader.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pts, 1'000'000);
  EXPECT_EQ(a->samples, first);
  auto b = reader.next();
  auto c = reader.next();
  ASSERT_TRUE(b && c);
  EXPECT_EQ(b->frames(), SOUND_SLOT_FRAMES);
  EXPECT_EQ(c->frames(), 100U);
  EXPECT_EQ(c->pts, 2'000'000 + sound_duration(SOUND_SLOT_FRAMES));
  b->samples.insert(b->samples.end(), c->samples.begin(), c->samples.end());
  EXPECT_EQ(b->samples, big);
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.dropped(), 0U);
}

// A window that falls behind loses the oldest sound, never reads a slot rewritten meanwhile.
TEST(SoundRing, OverrunKeepsTheNewestSlots) {
  const UniqueFd memory = make_sealed_memfd("sound", SOUND_RING_BYTES);
  SoundRingWriter writer(Mapping(memory.get(), SOUND_RING_BYTES, true), -1);
  const Mapping view(memory.get(), SOUND_RING_BYTES, false);
  SoundRingReader behind(view.data());
  const auto samples = tone(16, 0);
  for (std::int64_t i = 0; i < SOUND_SLOTS + 10; ++i) writer.write(samples.data(), 16, i);
  auto first = behind.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pts, 10);
  EXPECT_EQ(behind.dropped(), 10U);
}

// Whatever the player writes into the header and the slots, the reader stays inside the ring (the
// guard page after it would end this test) and hands over only chunks that are whole.
TEST(SoundRing, HostileWriterNeverMakesTheReaderLeaveTheRing) {
  struct Case {
    const char* name;
    std::uint64_t written;
    std::uint32_t frames;
    std::uint32_t sequence;  // 0: the right one for the slot
    bool taken;
  };
  const std::vector<Case> cases = {
      {"position far past the ring", std::numeric_limits<std::uint64_t>::max(), 16, 0, true},
      {"frames past the slot", 1, SOUND_SLOT_FRAMES + 1, 0, false},
      {"frames past the mapping", 1, std::numeric_limits<std::uint32_t>::max(), 0, false},
      {"no frames", 1, 0, 0, false},
      {"slot still being written", 1, 16, 1, false},
      {"slot of an older lap", SOUND_SLOTS + 1, 16, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedRing ring;
    SoundRingReader reader(ring.data());
    const std::uint64_t number = c.written - 1;
    SoundSlot& slot = ring.slot(number % SOUND_SLOTS);
    slot.frames = c.frames;
    slot.pts = 5;
    slot.sequence =
        c.sequence != 0 ? c.sequence : static_cast<std::uint32_t>(2 * (number / SOUND_SLOTS + 1));
    ring.header().written = c.written;
    const auto chunk = reader.next();
    EXPECT_EQ(chunk.has_value(), c.taken);
    if (chunk) {
      EXPECT_EQ(chunk->frames(), c.frames);
    }
    EXPECT_FALSE(reader.next());
  }
}

// A position that runs backwards is taken as where the writer stands: the reader neither waits
// for the old position nor reads anything twice from before it.
TEST(SoundRing, PositionGoingBackwardsRestartsThere) {
  const UniqueFd memory = make_sealed_memfd("sound", SOUND_RING_BYTES);
  SoundRingWriter writer(Mapping(memory.get(), SOUND_RING_BYTES, true), -1);
  Mapping hostile(memory.get(), SOUND_RING_BYTES, true);
  const Mapping view(memory.get(), SOUND_RING_BYTES, false);
  SoundRingReader reader(view.data());
  const auto samples = tone(16, 0);
  for (int i = 0; i < 5; ++i) writer.write(samples.data(), 16, i);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(reader.next());
  static_cast<SoundRingHeader*>(hostile.data())->written = 2;
  EXPECT_FALSE(reader.next());
  // From there on it reads what the count says is written: slot 2 is whole, so it comes again
  // (harmless: it is this player's own sound, and the pacer drops it as late).
  static_cast<SoundRingHeader*>(hostile.data())->written = 3;
  const auto again = reader.next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pts, 2);
  EXPECT_FALSE(reader.next());
}

TEST(SoundRing, FlushDropsWhatCameBefore) {
  const UniqueFd memory = make_sealed_memfd("sound", SOUND_RING_BYTES);
  SoundRingWriter writer(Mapping(memory.get(), SOUND_RING_BYTES, true), -1);
  const Mapping view(memory.get(), SOUND_RING_BYTES, false);
  SoundRingReader reader(view.data());
  const auto samples = tone(16, 0);
  writer.write(samples.data(), 16, 1);
  writer.write(samples.data(), 16, 2);
  writer.flush();
  writer.write(samples.data(), 16, 3);
  const auto chunk = reader.next();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->pts, 3);
}

// ---- the pacer ----

constexpr std::int64_t DELAY = 300'000;
constexpr std::uint32_t STEP = 480;  // 10 ms

struct PacedRing {
  UniqueFd memory = make_sealed_memfd("sound", SOUND_RING_BYTES);
  SoundRingWriter writer{Mapping(memory.get(), SOUND_RING_BYTES, true), -1};
  Mapping view{memory.get(), SOUND_RING_BYTES, false};
  SoundPacer pacer{SoundRingReader(view.data()), DELAY};

  // Runs the pacer in 10 ms steps from `from` to `to`; returns the moment the first sound frame
  // was handed over (or -1) and how many sound frames came.
  std::pair<std::int64_t, std::uint64_t> run(std::int64_t from, std::int64_t to) {
    std::vector<std::int16_t> out(std::size_t{STEP} * SOUND_CHANNELS);
    std::int64_t first = -1;
    std::uint64_t sound = 0;
    for (std::int64_t now = from; now < to; now += sound_duration(STEP)) {
      const std::uint32_t n = pacer.fill(out.data(), STEP, now);
      if (n > 0 && first < 0) {
        // Where in this step the first non-silent frame lies.
        std::size_t i = 0;
        while (i < out.size() && out[i] == 0) ++i;
        first = now + sound_duration(i / SOUND_CHANNELS);
      }
      sound += n;
    }
    return {first, sound};
  }
};

TEST(SoundPacer, EachFrameIsHandedOverAtItsPtsMinusTheDelay) {
  PacedRing ring;
  const auto samples = tone(1024, 1);
  const std::int64_t pts = 10'000'000;
  ring.writer.write(samples.data(), 1024, pts);
  ring.writer.write(samples.data(), 1024, pts + sound_duration(1024));
  const auto [first, sound] = ring.run(pts - DELAY - 1'000'000, pts);
  EXPECT_NEAR(static_cast<double>(first), static_cast<double>(pts - DELAY),
              static_cast<double>(SoundPacer::EARLY));
  EXPECT_EQ(sound, 2048U);
}

TEST(SoundPacer, LateSoundIsSkippedToCatchUp) {
  PacedRing ring;
  const auto samples = tone(4800, 1);  // 100 ms
  const std::int64_t pts = 10'000'000;
  ring.writer.write(samples.data(), 4800, pts);
  // 60 ms late: the first 60 ms are skipped, the rest is heard with its picture.
  const auto [first, sound] = ring.run(pts - DELAY + 60'000, pts);
  EXPECT_EQ(first, pts - DELAY + 60'000);
  EXPECT_NEAR(static_cast<double>(sound), 4800.0 - 2880.0, 1.0);
  // Late by less than LATE: played whole.
  PacedRing near;
  near.writer.write(samples.data(), 4800, pts);
  EXPECT_EQ(near.run(pts - DELAY + 20'000, pts).second, 4800U);
}

TEST(SoundPacer, PauseHoldsTheSoundAndResumeMovesItOn) {
  PacedRing ring;
  const auto samples = tone(480, 1);
  const std::int64_t pts = 10'000'000;
  ring.writer.write(samples.data(), 480, pts);
  const std::int64_t pause_at = pts - DELAY - 200'000;
  EXPECT_EQ(ring.run(pause_at - 100'000, pause_at).second, 0U);
  ring.writer.pause();
  EXPECT_EQ(ring.run(pause_at, pause_at + 2'000'000).second, 0U);  // silence while paused
  ring.writer.resume();
  // The pause lasted 2 s: the chunk is due 2 s later than its pts said.
  const auto [first, sound] = ring.run(pause_at + 2'000'000, pts + 3'000'000);
  EXPECT_NEAR(static_cast<double>(first), static_cast<double>(pts - DELAY + 2'000'000),
              static_cast<double>(SoundPacer::EARLY + sound_duration(STEP)));
  EXPECT_EQ(sound, 480U);
}

TEST(SoundPacer, FlushedSoundIsNeverHeard) {
  PacedRing ring;
  const auto samples = tone(480, 1);
  ring.writer.write(samples.data(), 480, 10'000'000);
  ring.writer.flush();
  EXPECT_EQ(ring.run(9'000'000, 11'000'000).second, 0U);
}

// Pts that run backwards or lie absurdly far off give silence for that chunk only; the sound after
// them plays at its time.
TEST(SoundPacer, NonsensePtsCostOnlyTheirChunk) {
  PacedRing ring;
  const auto samples = tone(480, 1);
  const std::int64_t now = 10'000'000;
  for (const std::int64_t pts :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
        now + DELAY + 3 * SoundPacer::MOST_AHEAD, std::int64_t{0}}) {
    ring.writer.write(samples.data(), 480, pts);
  }
  ring.writer.write(samples.data(), 480, now + DELAY + 500'000);
  const auto [first, sound] = ring.run(now, now + 1'000'000);
  EXPECT_EQ(sound, 480U);
  EXPECT_NEAR(static_cast<double>(first), static_cast<double>(now + 500'000),
              static_cast<double>(SoundPacer::EARLY));
}

}  // namespace
}  // namespace kestro::handover
