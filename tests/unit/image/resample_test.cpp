// The resampler scales to the exact size with real kernels: flat areas stay flat, edges stay where
// they were, transparent pixels lend no colour, and nearest-neighbour invents no colour.
#include "image/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

namespace kestro {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr ResampleFilter ALL_FILTERS[] = {ResampleFilter::lanczos3, ResampleFilter::bicubic,
                                          ResampleFilter::nearest};

const char* name_of(ResampleFilter f) {
  switch (f) {
    case ResampleFilter::lanczos3:
      return "lanczos3";
    case ResampleFilter::bicubic:
      return "bicubic";
    case ResampleFilter::nearest:
      return "nearest";
  }
  return "?";
}

RgbaImage filled(int w, int h, Pixel p) {
  RgbaImage img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), p.begin(), p.end());
  return img;
}

Pixel at(const RgbaImage& img, int x, int y) {
  const auto* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void set(RgbaImage& img, int x, int y, Pixel p) {
  std::copy(p.begin(), p.end(), &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4]);
}

RgbaImage random_image(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (auto& b : img.rgba) b = static_cast<std::uint8_t>(byte(rng));
  return img;
}

// Position of the first 50 % crossing of channel 0 along row y, in pixel-edge coordinates
// (pixel i spans [i, i + 1]); linear between pixel centres.
double crossing(const RgbaImage& img, int y, double low, double high) {
  const double mid = (low + high) / 2;
  for (int x = 0; x + 1 < img.width; ++x) {
    const double a = at(img, x, y)[0];
    const double b = at(img, x + 1, y)[0];
    if (a < mid && b >= mid) return x + 0.5 + (mid - a) / (b - a);
  }
  return -1;
}

TEST(Resample, ConstantImageStaysConstant) {
  const Pixel colours[] = {{0, 229, 255, 255},
                           {11, 11, 11, 255},
                           {200, 100, 50, 128},
                           {1, 2, 3, 4},
                           {255, 255, 255, 255}};
  const std::tuple<int, int, int, int> sizes[] = {
      {400, 140, 200, 70}, {600, 300, 477, 268}, {7, 5, 200, 70}, {3, 9, 1, 1}, {1, 1, 4, 3}};
  for (ResampleFilter f : ALL_FILTERS) {
    for (const Pixel& c : colours) {
      for (auto [sw, sh, dw, dh] : sizes) {
        SCOPED_TRACE(testing::Message() << name_of(f) << " " << sw << "x" << sh << "->" << dw << "x"
                                        << dh << " colour " << int{c[0]} << "," << int{c[1]} << ","
                                        << int{c[2]} << "," << int{c[3]});
        const RgbaImage out = resample(filled(sw, sh, c), dw, dh, f);
        ASSERT_EQ(out.rgba.size(), static_cast<std::size_t>(dw) * dh * 4);
        for (int y = 0; y < dh; ++y)
          for (int x = 0; x < dw; ++x) ASSERT_EQ(at(out, x, y), c) << "at " << x << "," << y;
      }
    }
  }
}

TEST(Resample, FullyTransparentStaysTransparent) {
  for (ResampleFilter f : ALL_FILTERS) {
    const RgbaImage out = resample(filled(40, 30, {0, 0, 0, 0}), 13, 7, f);
    for (std::uint8_t b : out.rgba) ASSERT_EQ(b, 0) << name_of(f);
  }
}

TEST(Resample, SameSizeIsIdentity) {
  const RgbaImage src = random_image(37, 23, 7);
  for (ResampleFilter f : ALL_FILTERS) {
    const RgbaImage out = resample(src, 37, 23, f);
    // Kernels centred on the pixel: every tap but the middle one weighs (next to) nothing.
    // Colour at alpha 0 carries no meaning and comes back as 0.
    for (int y = 0; y < 23; ++y) {
      for (int x = 0; x < 37; ++x) {
        const Pixel s = at(src, x, y);
        const Pixel want = s[3] == 0 && f != ResampleFilter::nearest ? Pixel{0, 0, 0, 0} : s;
        ASSERT_EQ(at(out, x, y), want) << name_of(f) << " at " << x << "," << y;
      }
    }
  }
}

TEST(Resample, SizeIsExact) {
  const std::tuple<int, int, int, int> sizes[] = {
      {400, 140, 200, 70}, {3, 3, 1000, 1}, {1, 1, 5, 7}, {600, 300, 477, 268}, {2, 500, 1, 3}};
  for (ResampleFilter f : ALL_FILTERS) {
    for (auto [sw, sh, dw, dh] : sizes) {
      const RgbaImage out = resample(random_image(sw, sh, 1), dw, dh, f);
      EXPECT_EQ(out.width, dw);
      EXPECT_EQ(out.height, dh);
      EXPECT_EQ(out.rgba.size(), static_cast<std::size_t>(dw) * dh * 4);
    }
  }
}

// A step from dark to light at source column 150 must land at 150 * dw / sw, within half a pixel,
// across the whole row, with every filter and for odd ratios too.
TEST(Resample, EdgeKeepsItsPositionWhenShrinking) {
  const int sw = 400;
  const int sh = 12;
  const int edge = 150;
  RgbaImage src = filled(sw, sh, {40, 40, 40, 255});
  for (int y = 0; y < sh; ++y)
    for (int x = edge; x < sw; ++x) set(src, x, y, {220, 220, 220, 255});
  for (ResampleFilter f : ALL_FILTERS) {
    for (int dw : {200, 133, 97, 31}) {
      const RgbaImage out = resample(src, dw, 5, f);
      const double expected = static_cast<double>(edge) * dw / sw;
      for (int y = 0; y < 5; ++y) {
        EXPECT_NEAR(crossing(out, y, 40, 220), expected, 0.5) << name_of(f) << " dw " << dw;
      }
    }
  }
}

// The same along the other axis: the vertical pass must be aligned like the horizontal one.
TEST(Resample, HorizontalEdgeKeepsItsPositionWhenShrinking) {
  RgbaImage src = filled(8, 300, {40, 40, 40, 255});
  for (int y = 100; y < 300; ++y)
    for (int x = 0; x < 8; ++x) set(src, x, y, {220, 220, 220, 255});
  for (ResampleFilter f : ALL_FILTERS) {
    for (int dh : {150, 77, 10}) {
      const RgbaImage out = resample(src, 3, dh, f);
      // Transpose column 1 into a one-row image and measure it there.
      RgbaImage column{dh, 1, {}};
      for (int y = 0; y < dh; ++y) {
        const Pixel p = at(out, 1, y);
        column.rgba.insert(column.rgba.end(), p.begin(), p.end());
      }
      EXPECT_NEAR(crossing(column, 0, 40, 220), 100.0 * dh / 300, 0.5) << name_of(f);
    }
  }
}

// Lanczos overshoots a hard edge a little (its negative lobes), more than bicubic; nearest never.
TEST(Resample, LanczosRingsSlightlyAtHardEdges) {
  RgbaImage src = filled(64, 4, {64, 64, 64, 255});
  for (int y = 0; y < 4; ++y)
    for (int x = 32; x < 64; ++x) set(src, x, y, {192, 192, 192, 255});
  auto range = [&](ResampleFilter f) {
    const RgbaImage out = resample(src, 256, 4, f);
    int lo = 255;
    int hi = 0;
    for (int x = 0; x < 256; ++x) {
      lo = std::min<int>(lo, at(out, x, 1)[0]);
      hi = std::max<int>(hi, at(out, x, 1)[0]);
    }
    return std::pair{lo, hi};
  };
  const auto [l_lo, l_hi] = range(ResampleFilter::lanczos3);
  const auto [b_lo, b_hi] = range(ResampleFilter::bicubic);
  const auto [n_lo, n_hi] = range(ResampleFilter::nearest);
  EXPECT_LT(l_lo, 64);
  EXPECT_GT(l_hi, 192);
  EXPECT_LE(l_lo, b_lo);
  EXPECT_GE(l_hi, b_hi);
  // "Slightly": 4x enlarged, a three-lobe Lanczos overshoots a sampled step by about 12 %.
  EXPECT_GT(l_lo, 64 - 19);
  EXPECT_LT(l_hi, 192 + 19);
  EXPECT_EQ(n_lo, 64);
  EXPECT_EQ(n_hi, 192);
}

// Enlarging a linear ramp: the cubic and Lanczos kernels reproduce it (within rounding) away from
// the borders, while nearest-neighbour turns it into stairs of the source values only.
TEST(Resample, GradientIsInterpolatedNotStepped) {
  const int sw = 32;
  RgbaImage src{sw, 2, {}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < sw; ++x) {
      const auto v = static_cast<std::uint8_t>(8 * x);
      src.rgba.insert(src.rgba.end(), {v, v, v, 255});
    }
  const int dw = sw * 4;
  for (ResampleFilter f : {ResampleFilter::lanczos3, ResampleFilter::bicubic}) {
    const RgbaImage out = resample(src, dw, 2, f);
    for (int x = 16; x < dw - 16; ++x) {
      // Output centre x + 0.5 sits at source coordinate (x + 0.5) / 4, between centres k + 0.5.
      const double ideal = 8 * ((x + 0.5) / 4 - 0.5);
      EXPECT_NEAR(at(out, x, 0)[0], ideal, 1.0) << name_of(f) << " x " << x;
    }
  }
  const RgbaImage stairs = resample(src, dw, 2, ResampleFilter::nearest);
  const RgbaImage smooth = resample(src, dw, 2, ResampleFilter::bicubic);
  int differing = 0;
  for (int x = 0; x < dw; ++x) {
    EXPECT_EQ(at(stairs, x, 0)[0] % 8, 0) << "nearest made up a value at " << x;
    differing += at(stairs, x, 0) != at(smooth, x, 0);
  }
  EXPECT_GT(differing, dw / 2);
}

// Enlarged, a single bright pixel traces the filter's own kernel: three lobes for Lanczos (the
// third, positive one between 2 and 3 pixels out), two for Keys' cubic.
TEST(Resample, ImpulseResponseIsTheKernel) {
  auto lanczos3 = [](double x) {
    auto sinc = [](double v) {
      return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
    };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
  };
  auto keys = [](double x) {
    x = std::abs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0.0;
  };
  const int sw = 15;
  const int factor = 16;
  RgbaImage src = filled(sw, 1, {128, 128, 128, 255});
  set(src, 7, 0, {255, 255, 255, 255});
  for (auto [f, kernel] : {std::pair{ResampleFilter::lanczos3, +lanczos3},
                           std::pair{ResampleFilter::bicubic, +keys}}) {
    const RgbaImage out = resample(src, sw * factor, 1, f);
    for (int x = 0; x < sw * factor; ++x) {
      // Distance, in source pixels, from the bright pixel's centre to this output centre.
      const double d = (x + 0.5) / factor - 7.5;
      EXPECT_NEAR(at(out, x, 0)[0], 128 + 127 * kernel(d), 1.5) << name_of(f) << " d " << d;
    }
  }
}

// Shrunk by a ratio that is not whole, one-pixel stripes must blur into an even grey: the kernel
// has to widen with the ratio, or the stripes alias into a coarse pattern of dark and light.
TEST(Resample, FineDetailAveragesInsteadOfAliasing) {
  RgbaImage src{400, 2, {}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 400; ++x) {
      const std::uint8_t v = x % 2 ? 255 : 0;
      src.rgba.insert(src.rgba.end(), {v, v, v, 255});
    }
  for (ResampleFilter f : {ResampleFilter::lanczos3, ResampleFilter::bicubic}) {
    const RgbaImage out = resample(src, 150, 1, f);
    for (int x = 3; x < 147; ++x) EXPECT_NEAR(at(out, x, 0)[0], 127.5, 8) << name_of(f) << " " << x;
  }
}

// Filtering in premultiplied alpha: an opaque red area next to a transparent green one blends
// into transparent red at the border, never into a red-green mix.
TEST(Resample, TransparentPixelsLendNoColour) {
  RgbaImage src = filled(40, 4, {0, 255, 0, 0});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x) set(src, x, y, {255, 0, 0, 255});
  for (ResampleFilter f : {ResampleFilter::lanczos3, ResampleFilter::bicubic}) {
    for (int dw : {15, 40 * 3}) {
      const RgbaImage out = resample(src, dw, 2, f);
      int partial = 0;
      for (int x = 0; x < dw; ++x) {
        const Pixel p = at(out, x, 0);
        if (p[3] == 0) continue;
        partial += p[3] < 255;
        EXPECT_EQ(p[0], 255) << name_of(f) << " x " << x;
        EXPECT_EQ(p[1], 0) << name_of(f) << " x " << x;
      }
      EXPECT_GT(partial, 0) << "the border should be partly transparent";
    }
  }
}

TEST(Resample, NearestInventsNoColour) {
  const RgbaImage src = random_image(50, 30, 3);
  std::set<Pixel> source_pixels;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x) source_pixels.insert(at(src, x, y));
  for (auto [w, h] : {std::pair{200, 70}, std::pair{17, 11}, std::pair{50, 1}}) {
    const RgbaImage out = resample(src, w, h, ResampleFilter::nearest);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_TRUE(source_pixels.count(at(out, x, y))) << x << "," << y;
  }
}

TEST(Resample, RejectsBadInput) {
  const RgbaImage good = filled(4, 4, {1, 2, 3, 255});
  EXPECT_THROW(resample(good, 0, 5, ResampleFilter::bicubic), std::invalid_argument);
  EXPECT_THROW(resample(good, 5, -1, ResampleFilter::nearest), std::invalid_argument);
  EXPECT_THROW(resample(RgbaImage{}, 5, 5, ResampleFilter::lanczos3), std::invalid_argument);
  RgbaImage short_buffer = good;
  short_buffer.rgba.pop_back();
  EXPECT_THROW(resample(short_buffer, 2, 2, ResampleFilter::lanczos3), std::invalid_argument);
}

// The scaled pictures stay exactly what they were before the resampler was made faster: digests
// of its output, taken from that earlier build, for a picture of noise with a transparent and an
// opaque band, shrunk and enlarged, small (one slice) and large (several).
TEST(Resample, OutputIsTheSameBitForBit) {
  const auto picture = [](int w, int h) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::uint32_t x = 12345;
    for (auto& b : img.rgba) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    for (int y = 0; y < h; ++y) {
      for (int c = 0; c < w / 5; ++c) {
        img.rgba[(static_cast<std::size_t>(y) * w + c) * 4 + 3] = c < w / 10 ? 0 : 255;
      }
    }
    return img;
  };
  const auto fnv1a = [](const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
  };
  struct Case {
    ResampleFilter filter;
    int source_w, source_h, w, h;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {ResampleFilter::lanczos3, 97, 61, 90, 57, 0x950416fa4fb37dc5ULL},
      {ResampleFilter::lanczos3, 97, 61, 33, 20, 0x5a8a6d09dad2f96fULL},
      {ResampleFilter::lanczos3, 97, 61, 200, 130, 0xc00d5feb03aba1edULL},
      {ResampleFilter::lanczos3, 97, 61, 1, 1, 0x3e365d37aa1611cbULL},
      {ResampleFilter::lanczos3, 97, 61, 250, 7, 0x4a4e8d19293b2c47ULL},
      {ResampleFilter::lanczos3, 640, 400, 597, 373, 0xdf12e789cc926f5cULL},
      {ResampleFilter::lanczos3, 640, 400, 1000, 700, 0x11b90ed929b4b323ULL},
      {ResampleFilter::bicubic, 97, 61, 90, 57, 0xe2b6f8ce2cc93089ULL},
      {ResampleFilter::bicubic, 97, 61, 33, 20, 0x5557cd4992596bbaULL},
      {ResampleFilter::bicubic, 97, 61, 200, 130, 0x2ca4270aab05862fULL},
      {ResampleFilter::bicubic, 97, 61, 250, 7, 0x7476da29621a9f03ULL},
      {ResampleFilter::bicubic, 640, 400, 597, 373, 0xf30c0cf672e0a29aULL},
      {ResampleFilter::bicubic, 640, 400, 1000, 700, 0xd74e0870aa91c893ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.filter)) + " " + std::to_string(c.source_w) + "x" +
                 std::to_string(c.source_h) + " -> " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    const RgbaImage out = resample(picture(c.source_w, c.source_h), c.w, c.h, c.filter);
    ASSERT_EQ(out.rgba.size(), static_cast<std::size_t>(c.w) * c.h * 4);
    EXPECT_EQ(fnv1a(out.rgba), c.digest);
  }
}

}  // namespace
}  // namespace kestro
