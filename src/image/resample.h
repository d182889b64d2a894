#pragma once
// Image resampling with real filter kernels, over plain 8-bit RGBA buffers (no Qt), so the
// splash and the logo are scaled the same way on every platform and can be tested headless.

#include <cstdint>
#include <vector>

namespace kestro {

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom without padding:
// rgba.size() == width * height * 4.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class ResampleFilter {
  lanczos3,  // windowed sinc with three lobes: sharpest, rings slightly at hard edges
  bicubic,   // Keys cubic convolution, a = -0.5
  nearest,   // copies source pixels only; for palette and 1-bit pictures
};

// Scales `source` to exactly width x height. Lanczos and bicubic filter in premultiplied alpha
// (transparent pixels lend no colour to their neighbours) and widen the kernel when shrinking so
// that fine detail is averaged rather than aliased. Throws std::invalid_argument for an empty or
// inconsistent source or a target size below 1.
RgbaImage resample(const RgbaImage& source, int width, int height, ResampleFilter filter);

}  // namespace kestro
