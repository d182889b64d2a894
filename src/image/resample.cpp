#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestro {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  x = std::abs(x);
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double bicubic(double x) {
  constexpr double a = -0.5;
  x = std::abs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// The source taps of one output coordinate: first index and normalised weights.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Centres are aligned (output pixel i covers source [i*scale, (i+1)*scale)). When shrinking the
// kernel is stretched by the scale factor; taps past the border are dropped and the rest
// renormalised, so a constant picture stays constant right up to its edges.
std::vector<Taps> make_taps(int in_size, int out_size, ResampleFilter filter) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double stretch = std::max(scale, 1.0);
  const double radius = filter == ResampleFilter::lanczos3 ? 3.0 : 2.0;
  const double support = radius * stretch;
  std::vector<Taps> taps(static_cast<std::size_t>(out_size));
  for (int i = 0; i < out_size; ++i) {
    const double centre = (i + 0.5) * scale;
    const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int last = std::min(in_size, static_cast<int>(std::ceil(centre + support)));
    std::vector<double> w;
    w.reserve(static_cast<std::size_t>(last - first));
    double sum = 0.0;
    for (int k = first; k < last; ++k) {
      const double x = (k + 0.5 - centre) / stretch;
      const double v = filter == ResampleFilter::lanczos3 ? lanczos3(x) : bicubic(x);
      w.push_back(v);
      sum += v;
    }
    // Drop zero taps at both ends; they only cost time.
    std::size_t lo = 0;
    std::size_t hi = w.size();
    while (lo < hi && w[lo] == 0.0) ++lo;
    while (hi > lo && w[hi - 1] == 0.0) --hi;
    Taps& t = taps[static_cast<std::size_t>(i)];
    t.first = first + static_cast<int>(lo);
    t.weights.reserve(hi - lo);
    for (std::size_t k = lo; k < hi; ++k) t.weights.push_back(static_cast<float>(w[k] / sum));
  }
  return taps;
}

// Source index of output i for nearest-neighbour: the pixel under the output pixel's centre.
int nearest_index(int i, int in_size, int out_size) {
  const auto v =
      (2 * static_cast<std::int64_t>(i) + 1) * in_size / (2 * static_cast<std::int64_t>(out_size));
  return static_cast<int>(std::min<std::int64_t>(v, in_size - 1));
}

RgbaImage resample_nearest(const RgbaImage& src, int width, int height) {
  RgbaImage out{width, height,
                std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::vector<int> xs(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x)
    xs[static_cast<std::size_t>(x)] = nearest_index(x, src.width, width);
  std::uint8_t* d = out.rgba.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row =
        src.rgba.data() +
        static_cast<std::size_t>(nearest_index(y, src.height, height)) * src.width * 4;
    for (int x = 0; x < width; ++x, d += 4)
      std::copy_n(row + static_cast<std::size_t>(xs[static_cast<std::size_t>(x)]) * 4, 4, d);
  }
  return out;
}

constexpr std::size_t MAX_SLICES = 4;

// Runs part(slice, first, last) over [0, rows) in up to MAX_SLICES slices at once, the caller
// taking those that no thread could be started for. Each row is computed exactly as in one pass,
// so the result does not depend on the slicing. `part` must not throw.
template <typename Part>
void in_slices(std::size_t rows, std::size_t work_per_row, Part part) {
  constexpr std::size_t MIN_WORK = 1u << 18;  // below this a thread costs more than it saves
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t slices =
      std::min({std::max<std::size_t>(1, rows * work_per_row / MIN_WORK), rows, MAX_SLICES, cores});
  std::vector<std::thread> helpers;
  std::size_t handed = 0;
  try {
    helpers.reserve(slices - 1);
    for (; handed + 1 < slices; ++handed) {
      helpers.emplace_back(part, handed, rows * handed / slices, rows * (handed + 1) / slices);
    }
  } catch (...) {  // no thread: the rest is done here
  }
  for (std::size_t i = handed; i < slices; ++i) part(i, rows * i / slices, rows * (i + 1) / slices);
  for (std::thread& t : helpers) t.join();
}

// Four floats, one pixel's channels, added and multiplied lane by lane in one instruction each:
// the same sums, in the same order, as four separate floats.
using Pixel = float __attribute__((vector_size(16)));

Pixel load(const float* p) {
  Pixel v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// std::lround, clamped to a byte, without the library call (most of the time of the conversion):
// for 0 < v < 255 the sum in double is exact, so its truncation is lround's rounding half away
// from zero. NaN gives 0, as the clamped lround did.
std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(static_cast<double>(v) + 0.5);
}

// One premultiplied sum as a straight-alpha pixel. Ringing can push alpha out of range and colour
// above its coverage; both are clipped.
void store_straight(const Pixel& v, std::uint8_t* d) {
  const float a = std::clamp(v[3], 0.0f, 255.0f);
  const std::uint8_t alpha = to_byte(a);
  if (alpha == 0) {
    std::fill_n(d, 4, std::uint8_t{0});
    return;
  }
  const float unpremultiply = 255.0f / a;
  for (int c = 0; c < 3; ++c) d[c] = to_byte(std::clamp(v[c], 0.0f, a) * unpremultiply);
  d[3] = alpha;
}

// Source row y, premultiplied into floats (colour weighted by coverage) in `premultiplied`, then
// filtered horizontally into `out` (dw pixels). Two output pixels are summed side by side, which
// the processor overlaps; each sum is still made in tap order.
void filter_row(const RgbaImage& src, std::size_t y, const std::vector<Taps>& htaps,
                float* premultiplied, float* out) {
  const std::size_t sw = static_cast<std::size_t>(src.width);
  const std::uint8_t* s = &src.rgba[y * sw * 4];
  for (std::size_t p = 0; p < sw; ++p, s += 4) {
    const float a = s[3] / 255.0f;
    premultiplied[p * 4 + 0] = s[0] * a;
    premultiplied[p * 4 + 1] = s[1] * a;
    premultiplied[p * 4 + 2] = s[2] * a;
    premultiplied[p * 4 + 3] = s[3];
  }
  const std::size_t dw = htaps.size();
  std::size_t x = 0;
  for (; x + 2 <= dw; x += 2) {
    const Taps& t0 = htaps[x];
    const Taps& t1 = htaps[x + 1];
    const float* r0 = &premultiplied[static_cast<std::size_t>(t0.first) * 4];
    const float* r1 = &premultiplied[static_cast<std::size_t>(t1.first) * 4];
    const std::size_t n0 = t0.weights.size();
    const std::size_t n1 = t1.weights.size();
    Pixel a0 = {0, 0, 0, 0};
    Pixel a1 = a0;
    std::size_t k = 0;
    for (; k < n0 && k < n1; ++k) {
      a0 += t0.weights[k] * load(r0 + k * 4);
      a1 += t1.weights[k] * load(r1 + k * 4);
    }
    for (std::size_t j = k; j < n0; ++j) a0 += t0.weights[j] * load(r0 + j * 4);
    for (std::size_t j = k; j < n1; ++j) a1 += t1.weights[j] * load(r1 + j * 4);
    std::memcpy(out + x * 4, &a0, sizeof a0);
    std::memcpy(out + x * 4 + 4, &a1, sizeof a1);
  }
  for (; x < dw; ++x) {
    const Taps& t = htaps[x];
    const float* r = &premultiplied[static_cast<std::size_t>(t.first) * 4];
    Pixel a = {0, 0, 0, 0};
    for (const float w : t.weights) {
      a += w * load(r);
      r += 4;
    }
    std::memcpy(out + x * 4, &a, sizeof a);
  }
}

// Output row `d` (dw pixels) from the horizontally filtered rows of its taps, back in straight
// alpha. Four pixels are summed side by side, which the processor overlaps; each sum is still made
// in tap order.
void sum_rows(const Taps& t, const float* const* rows, std::size_t dw, std::uint8_t* d) {
  const std::size_t n = t.weights.size();
  std::size_t x = 0;
  for (; x + 4 <= dw; x += 4) {
    Pixel v0 = {0, 0, 0, 0};
    Pixel v1 = v0;
    Pixel v2 = v0;
    Pixel v3 = v0;
    for (std::size_t k = 0; k < n; ++k) {
      const float w = t.weights[k];
      const float* s = rows[k] + x * 4;
      v0 += w * load(s);
      v1 += w * load(s + 4);
      v2 += w * load(s + 8);
      v3 += w * load(s + 12);
    }
    store_straight(v0, d + x * 4);
    store_straight(v1, d + x * 4 + 4);
    store_straight(v2, d + x * 4 + 8);
    store_straight(v3, d + x * 4 + 12);
  }
  for (; x < dw; ++x) {
    Pixel v = {0, 0, 0, 0};
    for (std::size_t k = 0; k < n; ++k) v += t.weights[k] * load(rows[k] + x * 4);
    store_straight(v, d + x * 4);
  }
}

// Horizontal pass, then vertical pass and back to straight alpha, one output row at a time. The
// horizontally filtered rows are not kept for the whole picture: each slice holds the last
// `window` of them (as many as one output row needs at most) and makes a row when it is first
// needed, so that the memory, whose fresh pages took most of the time of a first scaling, stays
// small (see docs/benchmarks.md, Exec to splash). A row needed by two slices is made by both, the
// same way.
RgbaImage resample_filtered(const RgbaImage& src, int width, int height, ResampleFilter filter) {
  const std::size_t sw = static_cast<std::size_t>(src.width);
  const std::size_t sh = static_cast<std::size_t>(src.height);
  const std::size_t dw = static_cast<std::size_t>(width);
  const std::size_t dh = static_cast<std::size_t>(height);
  const std::vector<Taps> htaps = make_taps(src.width, width, filter);
  const std::vector<Taps> vtaps = make_taps(src.height, height, filter);
  std::size_t window = 1;
  for (const Taps& t : vtaps) window = std::max(window, t.weights.size());

  // Per slice: a premultiplied source row, the ring of filtered rows, which source row each ring
  // place holds, and the rows of one output row's taps. Every value is written before it is read.
  const std::size_t row_floats = dw * 4;
  const std::size_t scratch_floats = sw * 4 + window * row_floats;
  const std::unique_ptr<float[]> scratch(new float[MAX_SLICES * scratch_floats]);
  std::vector<std::size_t> held(MAX_SLICES * window, SIZE_MAX);
  std::vector<const float*> tap_rows(MAX_SLICES * window);
  RgbaImage result{width, height, std::vector<std::uint8_t>(dw * dh * 4)};
  const std::size_t rows_per_output = sh / dh + 1;
  const auto output_rows = [&](std::size_t slice, std::size_t from, std::size_t to) {
    float* const premultiplied = &scratch[slice * scratch_floats];
    float* const ring = premultiplied + sw * 4;
    std::size_t* const holds = &held[slice * window];
    const float** const rows = &tap_rows[slice * window];
    for (std::size_t y = from; y < to; ++y) {
      const Taps& t = vtaps[y];
      const std::size_t n = t.weights.size();
      // n consecutive rows take n different ring places: none evicts another.
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t r = static_cast<std::size_t>(t.first) + k;
        float* const place = ring + (r % window) * row_floats;
        if (holds[r % window] != r) {
          filter_row(src, r, htaps, premultiplied, place);
          holds[r % window] = r;
        }
        rows[k] = place;
      }
      sum_rows(t, rows, dw, &result.rgba[y * dw * 4]);
    }
  };
  in_slices(dh, rows_per_output * (sw + dw * 7) * 4 + row_floats * 7, output_rows);
  return result;
}

}  // namespace

RgbaImage resample(const RgbaImage& source, int width, int height, ResampleFilter filter) {
  if (source.width < 1 || source.height < 1 ||
      source.rgba.size() != static_cast<std::size_t>(source.width) * source.height * 4) {
    throw std::invalid_argument("resample: empty or inconsistent source image");
  }
  if (width < 1 || height < 1) throw std::invalid_argument("resample: target size below 1");
  if (filter == ResampleFilter::nearest) return resample_nearest(source, width, height);
  return resample_filtered(source, width, height, filter);
}

}  // namespace kestro
