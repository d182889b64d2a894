// The splash is shown at 70 % of the screen at most, never enlarged, aspect kept to the nearest
// whole pixel, centred rounding down.
#include "image/splash_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestro {
namespace {

struct Case {
  const char* what;
  int sw, sh, iw, ih;
  SplashGeometry want;
};

// A failing row prints as its name and numbers rather than as the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  const SplashGeometry& w = c.want;
  *os << c.what << ": screen " << c.sw << "x" << c.sh << ", image " << c.iw << "x" << c.ih
      << ", want " << w.width << "x" << w.height << " at " << w.x << "," << w.y << " in " << w.max_w
      << "x" << w.max_h << (w.scaled ? ", scaled" : ", unscaled");
}

class SplashGeometryTable : public ::testing::TestWithParam<Case> {};

TEST_P(SplashGeometryTable, MatchesExpected) {
  const Case& c = GetParam();
  const SplashGeometry g = splash_geometry(c.sw, c.sh, c.iw, c.ih);
  EXPECT_EQ(g.max_w, c.want.max_w);
  EXPECT_EQ(g.max_h, c.want.max_h);
  EXPECT_EQ(g.width, c.want.width);
  EXPECT_EQ(g.height, c.want.height);
  EXPECT_EQ(g.x, c.want.x);
  EXPECT_EQ(g.y, c.want.y);
  EXPECT_EQ(g.scaled, c.want.scaled);
}

// Expected: {max_w, max_h, width, height, x, y, scaled}
INSTANTIATE_TEST_SUITE_P(
    Screens, SplashGeometryTable,
    ::testing::Values(
        // 2:1 inside 1344 x 756 bounds: the width is the limit.
        Case{"wide_full_hd", 1920, 1080, 2000, 1000, {1344, 756, 1344, 672, 288, 204, true}},
        // 956 x 537 bounds: 537 * 16 / 9 = 954.67, and 955 keeps 16:9 closer than 954.
        Case{"laptop_16_9", 1366, 768, 1920, 1080, {956, 537, 955, 537, 205, 115, true}},
        // 720 * 0.7 is just below 504 in double, so the bound is 503.
        Case{"hd_720_bounds", 1280, 720, 1920, 1080, {896, 503, 894, 503, 193, 108, true}},
        // 1440 * 0.7 is just below 1008, as a height and as a width.
        Case{"qhd_height_1440", 2560, 1440, 4000, 2000, {1792, 1007, 1792, 896, 384, 272, true}},
        Case{"width_1440", 1440, 900, 3000, 1000, {1007, 630, 1007, 336, 216, 282, true}},
        // Fits: shown at its own size, never enlarged.
        Case{"fits_unscaled", 1920, 1080, 800, 600, {1344, 756, 800, 600, 560, 240, false}},
        Case{"exactly_the_bounds", 1920, 1080, 1344, 756, {1344, 756, 1344, 756, 288, 162, false}},
        // Too wide by one pixel only: 99.93 rounds up to 100.
        Case{"one_pixel_too_wide", 1920, 1080, 1345, 100, {1344, 756, 1344, 100, 288, 490, true}},
        // Tall and narrow: the height is the limit, 25.2 rounds down to 25; x = 947.5 floors.
        Case{"tall_narrow", 1920, 1080, 100, 3000, {1344, 756, 25, 756, 947, 162, true}},
        // So thin that the other side rounds to 0: at least 1 pixel remains.
        Case{"one_pixel_high", 1920, 1080, 10000, 1, {1344, 756, 1344, 1, 288, 539, true}},
        Case{"one_pixel_wide", 1920, 1080, 1, 10000, {1344, 756, 1, 756, 959, 162, true}},
        // Floor and ceiling equally close: the floor wins, in both branches.
        // Width branch: bounds 10 x 2, 2 * 1.25 = 2.5, and 2 / 2 and 3 / 2 are both 0.25 off 1.25.
        Case{"tie_on_width", 15, 3, 500, 400, {10, 2, 2, 2, 6, 0, true}},
        // Height branch: bounds 1 x 2, 1 / 0.75 = 1.33, and 1 / 1 and 1 / 2 are both 0.25 off 0.75.
        Case{"tie_on_height", 2, 3, 30, 40, {1, 2, 1, 1, 0, 1, true}},
        // A one-pixel screen still gets a one-pixel bound rather than an empty window.
        Case{"tiny_screen", 1, 1, 5, 5, {1, 1, 1, 1, 0, 0, true}}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.what); });

TEST(SplashGeometry, StaysInsideBoundsAcrossSizes) {
  for (int iw : {1, 7, 640, 1919, 1920, 4096}) {
    for (int ih : {1, 9, 480, 1080, 3000}) {
      for (auto [sw, sh] : {std::pair{1920, 1080}, std::pair{1366, 768}, std::pair{800, 1280}}) {
        const SplashGeometry g = splash_geometry(sw, sh, iw, ih);
        SCOPED_TRACE(testing::Message() << sw << "x" << sh << " image " << iw << "x" << ih);
        EXPECT_GE(g.width, 1);
        EXPECT_GE(g.height, 1);
        EXPECT_LE(g.width, g.max_w);
        EXPECT_LE(g.height, g.max_h);
        EXPECT_LE(g.width, iw);
        EXPECT_LE(g.height, ih);
        EXPECT_TRUE(g.width == g.max_w || g.height == g.max_h || !g.scaled);
        if (g.scaled) {
          // One side is a bound, the other within a pixel of what the aspect asks for.
          const double a = static_cast<double>(iw) / ih;
          EXPECT_TRUE(std::abs(g.width - g.height * a) < 1.0 ||
                      std::abs(g.height - g.width / a) < 1.0 || g.width == 1 || g.height == 1);
        }
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        EXPECT_LE(g.x + g.width, sw);
        EXPECT_LE(g.y + g.height, sh);
      }
    }
  }
}

TEST(SplashGeometry, RejectsEmptySizes) {
  EXPECT_THROW(splash_geometry(1920, 1080, 0, 10), std::invalid_argument);
  EXPECT_THROW(splash_geometry(1920, 1080, 10, -1), std::invalid_argument);
  EXPECT_THROW(splash_geometry(0, 1080, 10, 10), std::invalid_argument);
}

}  // namespace
}  // namespace kestro
