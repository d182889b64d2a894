// The video area paints the engine's pictures itself: the largest rectangle of the picture's shape
// inside the area, centred, black bars around it, whatever the area's shape; black at a new
// channel until its first picture; and the hand-over from the engine's thread shows only the
// newest picture of the current channel.

#include "widgets/video_area.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>

#include "support/manual_scheduler.h"

namespace kestro {
namespace {

// A frame of one colour (red in BT.601), `width` x `height`, to be shown at the shape given.
std::shared_ptr<VideoFrame> red_frame(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t shape_width, std::uint32_t shape_height,
                                      std::uint64_t channel = 1) {
  auto frame = std::make_shared<VideoFrame>();
  frame->width = width;
  frame->height = height;
  frame->display_width = shape_width;
  frame->display_height = shape_height;
  const std::uint32_t chroma_width = (width + 1) / 2;
  const std::uint32_t chroma_height = (height + 1) / 2;
  frame->pitch = {width, chroma_width, chroma_width};
  frame->offset = {0, std::size_t{width} * height,
                   std::size_t{width} * height + std::size_t{chroma_width} * chroma_height};
  frame->pixels.assign(frame->offset[2] + std::size_t{chroma_width} * chroma_height, 0);
  std::fill_n(frame->pixels.begin(), frame->offset[1], std::uint8_t{81});
  std::fill(frame->pixels.begin() + static_cast<std::ptrdiff_t>(frame->offset[1]),
            frame->pixels.begin() + static_cast<std::ptrdiff_t>(frame->offset[2]),
            std::uint8_t{90});
  std::fill(frame->pixels.begin() + static_cast<std::ptrdiff_t>(frame->offset[2]),
            frame->pixels.end(), std::uint8_t{240});
  frame->channel = channel;
  return frame;
}

bool is_black(QRgb pixel) { return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0; }
bool is_red(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }

// Where the picture lies in a screenshot of the area: the first and last red column of the middle
// row, and row of the middle column.
struct Seen {
  int left = -1, right = -1, top = -1, bottom = -1;
  bool bars_black = true;
};
Seen seen(const QImage& shot) {
  Seen s;
  const int mid_y = shot.height() / 2;
  const int mid_x = shot.width() / 2;
  for (int x = 0; x < shot.width(); ++x) {
    const QRgb p = shot.pixel(x, mid_y);
    if (is_red(p)) {
      if (s.left < 0) s.left = x;
      s.right = x;
    } else if (!is_black(p) && (x < s.left - 1 || s.left < 0 || x > s.right + 1)) {
      s.bars_black = false;
    }
  }
  for (int y = 0; y < shot.height(); ++y) {
    if (is_red(shot.pixel(mid_x, y))) {
      if (s.top < 0) s.top = y;
      s.bottom = y;
    }
  }
  return s;
}

TEST(VideoArea, PictureKeepsItsShapeWithBlackBarsInAWideAndATallArea) {
  const struct {
    const char* name;
    int area_w, area_h;
    std::uint32_t pic_w, pic_h, shape_w, shape_h;
    int left, right, top, bottom;  // the picture's expected extent (inclusive)
  } rows[] = {
      // 4:3 in a wide area: bars left and right.
      {"4:3 in 400x100", 400, 100, 64, 48, 64, 48, 133, 265, 0, 99},
      // 4:3 in a tall area: bars above and below.
      {"4:3 in 100x400", 100, 400, 64, 48, 64, 48, 0, 99, 162, 236},
      // The shape comes from the visible size, not the padded picture (1280x738 holding 720
      // lines): 16:9 exactly.
      {"16:9 shape of a padded picture in 320x320", 320, 320, 128, 74, 1280, 720, 0, 319, 70, 249},
      // Shrunk to under a third (scaled before it is converted): 4:3 in a wide area still.
      {"640x480 in 160x100", 160, 100, 640, 480, 640, 480, 13, 145, 0, 99},
      // A picture as wide as the area, exactly: no bars.
      {"16:9 in 160x90", 160, 90, 64, 36, 64, 36, 0, 159, 0, 89},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VideoArea area(nullptr, [] {});
    area.resize(row.area_w, row.area_h);
    area.show_frame(red_frame(row.pic_w, row.pic_h, row.shape_w, row.shape_h));
    const QImage shot = area.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(row.area_w, row.area_h));
    const Seen s = seen(shot);
    EXPECT_NEAR(s.left, row.left, 1);
    EXPECT_NEAR(s.right, row.right, 1);
    EXPECT_NEAR(s.top, row.top, 1);
    EXPECT_NEAR(s.bottom, row.bottom, 1);
    EXPECT_TRUE(s.bars_black);
    if (row.left > 0) {
      EXPECT_TRUE(is_black(shot.pixel(0, row.area_h / 2)));
    }
    if (row.top > 0) {
      EXPECT_TRUE(is_black(shot.pixel(row.area_w / 2, 0)));
    }
  }
}

TEST(VideoArea, ResizeRepaintsAtTheNewSizeAndBlackComesBack) {
  VideoArea area(nullptr, [] {});
  area.resize(400, 100);
  area.show_frame(red_frame(64, 48, 64, 48));
  EXPECT_NEAR(seen(area.grab().toImage()).left, 133, 1);
  // Fullscreen and back are resizes too: the same picture at the new size.
  area.resize(1280, 720);
  Seen s = seen(area.grab().toImage());
  EXPECT_NEAR(s.left, 160, 1);
  EXPECT_NEAR(s.right, 1119, 1);
  area.resize(400, 100);
  EXPECT_NEAR(seen(area.grab().toImage()).left, 133, 1);
  // A new channel: nothing of the old picture.
  area.show_frame(nullptr);
  s = seen(area.grab().toImage());
  EXPECT_EQ(s.left, -1);
  EXPECT_TRUE(s.bars_black);
}

TEST(VideoAreaSink, OnlyTheNewestPictureOfTheCurrentChannelIsShown) {
  testing::ManualScheduler scheduler;
  VideoArea area(nullptr, [] {});
  area.resize(160, 120);
  VideoAreaSink sink(area, scheduler);

  sink.new_channel(1);
  auto older = red_frame(64, 48, 64, 48, 1);
  auto newest = red_frame(32, 24, 32, 24, 1);
  sink.show_frame(older);
  sink.show_frame(newest);
  EXPECT_FALSE(area.has_frame()) << "shown before the ui thread ran";
  scheduler.advance(0);
  EXPECT_TRUE(area.has_frame());
  EXPECT_EQ(older.use_count(), 1) << "a skipped picture is not held";

  // The next channel: a picture of the old one still on its way is dropped, and the area is
  // black until the new channel's first picture.
  sink.new_channel(2);
  sink.show_frame(red_frame(64, 48, 64, 48, 1));
  scheduler.advance(0);
  EXPECT_FALSE(area.has_frame());
  EXPECT_EQ(seen(area.grab().toImage()).left, -1);
  sink.show_frame(red_frame(64, 48, 64, 48, 2));
  scheduler.advance(0);
  EXPECT_TRUE(area.has_frame());
}

TEST(VideoAreaSink, NothingReachesAnAreaAfterTheSinkHasGone) {
  testing::ManualScheduler scheduler;
  VideoArea area(nullptr, [] {});
  {
    VideoAreaSink sink(area, scheduler);
    sink.new_channel(1);
    sink.show_frame(red_frame(64, 48, 64, 48, 1));
  }
  scheduler.advance(0);  // the posted hand-over runs after the sink went
  EXPECT_FALSE(area.has_frame());
}

}  // namespace
}  // namespace kestro
