// The window copies pictures out of memory that a player, possibly taken over by its stream, can
// write at any time: whatever the player writes, the reader never reads outside the ring and never
// hands over a frame it saw the player touch, and an honest player's frames arrive exactly.
#include "playback/handover/frame_ring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kestro::handover {
namespace {

// The ring with a page that faults right after it: a read past the ring ends the test.
class GuardedRing {
 public:
  GuardedRing() {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    total_ = FRAME_RING_BYTES + page;
    void* memory =
        ::mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<std::uint8_t*>(memory);
    ::mprotect(base_ + FRAME_RING_BYTES, page, PROT_NONE);
  }
  ~GuardedRing() { ::munmap(base_, total_); }
  GuardedRing(const GuardedRing&) = delete;
  GuardedRing& operator=(const GuardedRing&) = delete;

  std::uint8_t* data() const { return base_; }
  FrameRingHeader& header() const { return *reinterpret_cast<FrameRingHeader*>(base_); }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t total_ = 0;
};

// A picture whose every plane byte tells where it is, so that a copy can be checked exactly.
void paint(std::uint8_t* slot, const FrameLayout& layout, std::uint8_t seed) {
  const std::uint32_t rows[3] = {layout.height, (layout.height + 1) / 2, (layout.height + 1) / 2};
  for (std::size_t p = 0; p < 3; ++p) {
    for (std::uint32_t y = 0; y < rows[p]; ++y) {
      for (std::uint32_t x = 0; x < layout.pitch[p]; ++x) {
        slot[layout.offset[p] + y * layout.pitch[p] + x] =
            static_cast<std::uint8_t>(seed + p * 50 + y * 7 + x * 3);
      }
    }
  }
}

bool same_picture(const VideoFrame& frame, const std::uint8_t* slot, const FrameLayout& layout) {
  const std::uint32_t rows[3] = {layout.height, (layout.height + 1) / 2, (layout.height + 1) / 2};
  for (std::size_t p = 0; p < 3; ++p) {
    if (frame.pitch[p] != layout.pitch[p]) return false;
    if (std::memcmp(frame.plane(p), slot + layout.offset[p], layout.pitch[p] * rows[p]) != 0) {
      return false;
    }
  }
  return true;
}

TEST(FrameRing, HonestFramesArriveExactlyAndOnlyOnce) {
  GuardedRing ring;
  FrameWriter writer(ring.data());
  FrameReader reader(ring.data(), FRAME_RING_BYTES);
  VideoFrame frame;
  EXPECT_EQ(reader.read(frame), FrameReader::Result::nothing_new);

  // The stream's own size, the largest one, and an odd one.
  for (const auto& [w, h, seed] :
       {std::tuple{1280U, 720U, 1}, std::tuple{1920U, 1080U, 2}, std::tuple{853U, 479U, 3}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const FrameLayout layout = i420_layout(w, h);
    const int slot = writer.acquire();
    ASSERT_GE(slot, 0);
    paint(writer.pixels(slot), layout, static_cast<std::uint8_t>(seed));
    writer.publish(slot, layout, w, h == 479U ? 480U : h);
    ASSERT_EQ(reader.read(frame), FrameReader::Result::frame);
    EXPECT_EQ(frame.width, w);
    EXPECT_EQ(frame.height, h);
    EXPECT_EQ(frame.display_height, h == 479U ? 480U : h);
    EXPECT_TRUE(same_picture(frame, writer.pixels(slot), layout));
    EXPECT_EQ(reader.read(frame), FrameReader::Result::nothing_new);
  }
}

TEST(FrameRing, WriterNeverRewritesTheNewestFrameNorOneBeingWritten) {
  GuardedRing ring;
  FrameWriter writer(ring.data());
  const FrameLayout layout = i420_layout(64, 32);
  const int shown = writer.acquire();
  writer.publish(shown, layout, 64, 32);
  EXPECT_TRUE(writer.is_latest(shown));
  std::vector<int> taken;
  for (std::size_t i = 0; i + 1 < FRAME_SLOTS; ++i) {
    const int slot = writer.acquire();
    ASSERT_GE(slot, 0);
    EXPECT_NE(slot, shown);
    taken.push_back(slot);
  }
  EXPECT_EQ(writer.acquire(), -1);  // the player then decodes into memory of its own
  // Written and never shown (libVLC dropped them): the oldest is taken again, never the newest
  // frame.
  writer.finish(taken[2]);
  writer.finish(taken[1]);
  EXPECT_EQ(writer.acquire(), taken[1]);
  writer.abandon(taken.front());
  EXPECT_EQ(writer.acquire(), taken.front());
  // A slot given up again is even: a reader is not kept waiting on it.
  EXPECT_EQ(ring.header().slots[shown].sequence % 2, 0U);
}

constexpr auto SLOT_END = static_cast<std::uint32_t>(FRAME_SLOT_BYTES);

// One honest frame, then what a hostile player writes over its fields, and what the reader says.
struct HostileCase {
  const char* name;
  std::function<void(FrameRingHeader&, int slot)> write;
  FrameReader::Result expected;
};

TEST(FrameRing, HostileFieldsNeverReadOutsideTheRing) {
  const std::vector<HostileCase> cases = {
      {"width past the largest", [](FrameRingHeader& h, int s) { h.slots[s].width = 1921; },
       FrameReader::Result::invalid},
      {"height past the largest", [](FrameRingHeader& h, int s) { h.slots[s].height = 4000; },
       FrameReader::Result::invalid},
      {"no height", [](FrameRingHeader& h, int s) { h.slots[s].height = 0; },
       FrameReader::Result::invalid},
      {"luma pitch under the width", [](FrameRingHeader& h, int s) { h.slots[s].pitch[0] = 1279; },
       FrameReader::Result::invalid},
      {"chroma pitch under half the width",
       [](FrameRingHeader& h, int s) { h.slots[s].pitch[2] = 639; }, FrameReader::Result::invalid},
      {"pitch that spans the mapping",
       [](FrameRingHeader& h, int s) { h.slots[s].pitch[1] = 0xffffffffU; },
       FrameReader::Result::invalid},
      {"plane past the slot",
       [](FrameRingHeader& h, int s) { h.slots[s].offset[2] = SLOT_END - 100; },
       FrameReader::Result::invalid},
      {"offset that wraps in 32 bits",
       [](FrameRingHeader& h, int s) { h.slots[s].offset[0] = 0xffffff00U; },
       FrameReader::Result::invalid},
      {"last plane ending on the slot's last byte",
       [](FrameRingHeader& h, int s) {
         h.slots[s].offset[2] = SLOT_END - h.slots[s].pitch[2] * 360;
       },
       FrameReader::Result::frame},
      {"slot number past the ring",
       [](FrameRingHeader& h, int) { h.latest = (h.latest & ~0xffULL) + 0x100 + FRAME_SLOTS; },
       FrameReader::Result::invalid},
      {"sequence left odd", [](FrameRingHeader& h, int s) { h.slots[s].sequence |= 1; },
       FrameReader::Result::busy},
      {"frame number going back", [](FrameRingHeader& h, int s) { h.latest = 0x000 | unsigned(s); },
       FrameReader::Result::nothing_new},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedRing ring;
    FrameWriter writer(ring.data());
    FrameReader reader(ring.data(), FRAME_RING_BYTES);
    const FrameLayout layout = i420_layout(1280, 720);
    // The last slot, whose end is the ring's end: one byte further faults.
    int slot = -1;
    for (std::size_t i = 0; i < FRAME_SLOTS; ++i) slot = writer.acquire();
    ASSERT_EQ(slot + 1, static_cast<int>(FRAME_SLOTS));
    writer.publish(slot, layout, 1280, 720);
    VideoFrame frame;
    if (c.expected == FrameReader::Result::nothing_new) {
      ASSERT_EQ(reader.read(frame), FrameReader::Result::frame);
    }
    c.write(ring.header(), slot);
    EXPECT_EQ(reader.read(frame), c.expected);
  }
}

TEST(FrameRing, DisplayShapeOnlyWhenItIsAPicturesShape) {
  const struct {
    std::uint32_t w, h, expected_w, expected_h;
  } rows[] = {
      {1280, 720, 1280, 720},  // the source's visible size, as the player read it
      {0, 0, 1280, 738},       // not known yet: the picture's own
      {1, 60000, 1280, 738},   // no picture's shape
      {16384, 1, 1280, 738},  {4000000000U, 9, 1280, 738},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
    GuardedRing ring;
    FrameWriter writer(ring.data());
    FrameReader reader(ring.data(), FRAME_RING_BYTES);
    const int slot = writer.acquire();
    writer.publish(slot, i420_layout(1280, 738), row.w, row.h);
    VideoFrame frame;
    ASSERT_EQ(reader.read(frame), FrameReader::Result::frame);
    EXPECT_EQ(frame.display_width, row.expected_w);
    EXPECT_EQ(frame.display_height, row.expected_h);
  }
}

// The player rewrites the slot while the window copies it: the copy is dropped, whatever the
// sequence does (a new odd number, back to an older even one, or the same slot published anew).
TEST(FrameRing, SlotTouchedDuringTheCopyIsDropped) {
  const struct {
    const char* name;
    std::function<void(FrameRingHeader&, int)> meanwhile;
  } rows[] = {
      {"being written", [](FrameRingHeader& h, int s) { h.slots[s].sequence += 1; }},
      {"written anew", [](FrameRingHeader& h, int s) { h.slots[s].sequence += 2; }},
      {"sequence going back", [](FrameRingHeader& h, int s) { h.slots[s].sequence -= 2; }},
      {"newest frame moved away and back", [](FrameRingHeader& h, int) { h.latest += 0x100; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GuardedRing ring;
    FrameWriter writer(ring.data());
    FrameReader reader(ring.data(), FRAME_RING_BYTES);
    const FrameLayout layout = i420_layout(640, 360);
    int slot = writer.acquire();
    writer.publish(slot, layout, 640, 360);
    slot = writer.acquire();  // a second slot, sequence 2 -> 3 -> 4 (room to go back)
    writer.publish(slot, layout, 640, 360);
    VideoFrame frame;
    EXPECT_EQ(reader.read(frame, [&] { row.meanwhile(ring.header(), slot); }),
              FrameReader::Result::busy);
    EXPECT_EQ(frame.width, 0U) << "a dropped copy must not look like a frame";
  }
}

TEST(FrameRing, RingOfAnotherSizeIsNeverRead) {
  GuardedRing ring;
  FrameWriter writer(ring.data());
  writer.publish(writer.acquire(), i420_layout(64, 64), 64, 64);
  VideoFrame frame;
  EXPECT_EQ(FrameReader(ring.data(), FRAME_RING_BYTES - 1).read(frame),
            FrameReader::Result::invalid);
  EXPECT_EQ(FrameReader(nullptr, FRAME_RING_BYTES).read(frame), FrameReader::Result::invalid);
}

}  // namespace
}  // namespace kestro::handover
