#include "app/image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <thread>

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

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

RgbaImage resample_filtered(const RgbaImage& src, int width, int height, ResampleFilter filter) {
  const std::size_t sw = static_cast<std::size_t>(src.width);
  const std::size_t sh = static_cast<std::size_t>(src.height);
  const std::size_t dw = static_cast<std::size_t>(width);
  const std::size_t dh = static_cast<std::size_t>(height);

  // Premultiplied floats, so that colour is weighted by coverage. The buffers are left unset (every
  // value is written before it is read) and are first touched by the slices, so that making their
  // pages, most of the time on a large picture, is shared out too.
  const std::unique_ptr<float[]> pm(new float[sw * sh * 4]);
  in_slices(sh, sw * 4, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t p = from * sw; p < to * sw; ++p) {
      const std::uint8_t* s = &src.rgba[p * 4];
      const float a = s[3] / 255.0f;
      pm[p * 4 + 0] = s[0] * a;
      pm[p * 4 + 1] = s[1] * a;
      pm[p * 4 + 2] = s[2] * a;
      pm[p * 4 + 3] = s[3];
    }
  });

  // Horizontal pass: sw x sh -> dw x sh.
  const std::vector<Taps> htaps = make_taps(src.width, width, filter);
  const std::unique_ptr<float[]> mid(new float[dw * sh * 4]);
  in_slices(sh, dw * 4 * 7, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t y = from; y < to; ++y) {
      const float* row = &pm[y * sw * 4];
      float* out = &mid[y * dw * 4];
      for (std::size_t x = 0; x < dw; ++x, out += 4) {
        const Taps& t = htaps[x];
        const float* s = row + static_cast<std::size_t>(t.first) * 4;
        float acc[4] = {0, 0, 0, 0};
        for (const float w : t.weights) {
          for (int c = 0; c < 4; ++c) acc[c] += w * s[c];
          s += 4;
        }
        std::copy_n(acc, 4, out);
      }
    }
  });

  // Vertical pass: dw x sh -> dw x dh, then back to straight alpha.
  const std::vector<Taps> vtaps = make_taps(src.height, height, filter);
  RgbaImage result{width, height, std::vector<std::uint8_t>(dw * dh * 4)};
  std::vector<float> accs(MAX_SLICES * dw * 4);  // one row of sums per slice
  in_slices(dh, dw * 4 * 7, [&](std::size_t slice, std::size_t from, std::size_t to) {
    float* const acc = &accs[slice * dw * 4];
    for (std::size_t y = from; y < to; ++y) {
      std::fill_n(acc, dw * 4, 0.0f);
      const Taps& t = vtaps[y];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float w = t.weights[k];
        const float* s = &mid[(static_cast<std::size_t>(t.first) + k) * dw * 4];
        for (std::size_t i = 0; i < dw * 4; ++i) acc[i] += w * s[i];
      }
      std::uint8_t* d = &result.rgba[y * dw * 4];
      for (std::size_t x = 0; x < dw; ++x, d += 4) {
        const float* v = &acc[x * 4];
        // Ringing can push alpha out of range and colour above its coverage; clip both.
        const float a = std::clamp(v[3], 0.0f, 255.0f);
        const std::uint8_t alpha = to_byte(a);
        if (alpha == 0) {
          std::fill_n(d, 4, std::uint8_t{0});
          continue;
        }
        const float unpremultiply = 255.0f / a;
        for (int c = 0; c < 3; ++c) d[c] = to_byte(std::clamp(v[c], 0.0f, a) * unpremultiply);
        d[3] = alpha;
      }
    }
  });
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
