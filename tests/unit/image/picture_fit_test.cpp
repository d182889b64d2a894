// A decoded picture reaches the area at the size asked, whichever way the scaler takes (the same
// size, enlarged, shrunk a little, halved once or twice first, odd sizes): each quadrant keeps its
// colour, the edges between them stay in the middle, and the padding at the end of the rows is
// never shown.
#include "image/picture_fit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestro {
namespace {

enum class Colour { red, green, blue, white, other };

struct Yuv {
  std::uint8_t y, u, v;
};

// Studio-range values, near enough in BT.601 and BT.709 for the colour to be told.
constexpr Yuv RED{63, 102, 240};
constexpr Yuv GREEN{173, 42, 26};
constexpr Yuv BLUE{32, 240, 118};
constexpr Yuv WHITE{235, 128, 128};
constexpr Yuv BLACK{16, 128, 128};

Colour colour_of(std::uint32_t pixel) {
  const int r = static_cast<int>((pixel >> 16) & 0xff);
  const int g = static_cast<int>((pixel >> 8) & 0xff);
  const int b = static_cast<int>(pixel & 0xff);
  if (r > 200 && g > 200 && b > 200) return Colour::white;
  if (r > 160 && g < 90 && b < 90) return Colour::red;
  if (g > 160 && r < 90 && b < 90) return Colour::green;
  if (b > 160 && r < 90 && g < 90) return Colour::blue;
  return Colour::other;
}

// Red, green / blue, white in four quadrants; every row padded past the picture with black.
VideoFrame quadrants(std::uint32_t width, std::uint32_t height) {
  VideoFrame frame;
  frame.width = width;
  frame.height = height;
  frame.display_width = width;
  frame.display_height = height;
  const std::uint32_t chroma_width = (width + 1) / 2;
  const std::uint32_t chroma_height = (height + 1) / 2;
  frame.pitch = {width + 40, chroma_width + 24, chroma_width + 24};
  frame.offset = {
      0, std::size_t{frame.pitch[0]} * height,
      std::size_t{frame.pitch[0]} * height + std::size_t{frame.pitch[1]} * chroma_height};
  frame.pixels.assign(frame.offset[2] + std::size_t{frame.pitch[2]} * chroma_height, 0);
  const auto quadrant = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    if (x >= w) return BLACK;
    const bool right = 2 * x >= w;
    const bool bottom = 2 * y >= h;
    return bottom ? (right ? WHITE : BLUE) : (right ? GREEN : RED);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < frame.pitch[0]; ++x) {
      frame.pixels[frame.offset[0] + std::size_t{y} * frame.pitch[0] + x] =
          quadrant(x, y, width, height).y;
    }
  }
  for (std::uint32_t y = 0; y < chroma_height; ++y) {
    for (std::uint32_t x = 0; x < frame.pitch[1]; ++x) {
      const Yuv c = quadrant(x, y, chroma_width, chroma_height);
      frame.pixels[frame.offset[1] + std::size_t{y} * frame.pitch[1] + x] = c.u;
      frame.pixels[frame.offset[2] + std::size_t{y} * frame.pitch[2] + x] = c.v;
    }
  }
  return frame;
}

TEST(PictureScaler, EveryWayToTheAreaKeepsTheColoursAndTheirEdges) {
  const struct {
    std::uint32_t source_width, source_height;
    int width, height;
  } cases[] = {
      {1280, 720, 1280, 720},  // the same size: converted only
      {640, 360, 1920, 1080},  // enlarged
      {1280, 720, 982, 552},   // shrunk a little
      {1920, 1080, 982, 552},  // just under twice: halved, then enlarged a little
      {1920, 1080, 960, 540},  // exactly half
      {1920, 1080, 500, 281},  // halved, then shrunk in I420
      {3840, 2160, 982, 552},  // halved twice
      {1920, 1080, 400, 225},  // halved twice, then shrunk
      {1919, 1079, 700, 394},  // odd sizes
      {720, 576, 1003, 552},   // standard definition, wider than its pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source_width) + "x" + std::to_string(c.source_height) + " to " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    const VideoFrame frame = quadrants(c.source_width, c.source_height);
    // One column and one row more than asked, which the scaler must leave alone.
    const int stride = (c.width + 1) * 4;
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(c.width + 1) * (c.height + 1),
                                    0x12345678U);
    PictureScaler scaler;
    scaler.draw(frame, c.width, c.height, reinterpret_cast<std::uint8_t*>(argb.data()), stride);
    const auto at = [&](int x, int y) {
      return argb[static_cast<std::size_t>(y) * (c.width + 1) + static_cast<std::size_t>(x)];
    };

    EXPECT_EQ(colour_of(at(c.width / 4, c.height / 4)), Colour::red);
    EXPECT_EQ(colour_of(at(3 * c.width / 4, c.height / 4)), Colour::green);
    EXPECT_EQ(colour_of(at(c.width / 4, 3 * c.height / 4)), Colour::blue);
    EXPECT_EQ(colour_of(at(3 * c.width / 4, 3 * c.height / 4)), Colour::white);
    // The last column is the picture's, not the black padding past it.
    EXPECT_EQ(colour_of(at(c.width - 1, c.height / 4)), Colour::green);
    EXPECT_EQ(colour_of(at(c.width - 1, c.height - 1)), Colour::white);

    // The edges, where the colour first changes along a row and down a column.
    int edge_x = -1;
    for (int x = 0; x < c.width && edge_x < 0; ++x) {
      if (colour_of(at(x, c.height / 4)) != Colour::red) edge_x = x;
    }
    int edge_y = -1;
    for (int y = 0; y < c.height && edge_y < 0; ++y) {
      if (colour_of(at(c.width / 4, y)) != Colour::red) edge_y = y;
    }
    EXPECT_LE(std::abs(edge_x - c.width / 2), 3) << edge_x;
    EXPECT_LE(std::abs(edge_y - c.height / 2), 3) << edge_y;

    for (int y = 0; y <= c.height; ++y) ASSERT_EQ(at(c.width, y), 0x12345678U) << y;
    for (int x = 0; x <= c.width; ++x) ASSERT_EQ(at(x, c.height), 0x12345678U) << x;
  }
}

}  // namespace
}  // namespace kestro
