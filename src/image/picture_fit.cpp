#include "image/picture_fit.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace kestro {

namespace {

// Whether `source` is at least 1.9 times `target`.
bool nearly_twice(int source, int target) {
  return std::int64_t{source} * 10 >= std::int64_t{target} * 19;
}

}  // namespace

PictureRect fit_picture(std::uint32_t shape_width, std::uint32_t shape_height, int area_width,
                        int area_height) {
  if (shape_width == 0 || shape_height == 0 || area_width <= 0 || area_height <= 0) return {};
  const double shape = static_cast<double>(shape_width) / shape_height;
  int width = area_width;
  int height = static_cast<int>(std::lround(area_width / shape));
  if (height > area_height) {
    height = area_height;
    width = static_cast<int>(std::lround(area_height * shape));
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
  return {(area_width - width) / 2, (area_height - height) / 2, width, height};
}

void PictureScaler::draw(const VideoFrame& frame, int width, int height, std::uint8_t* argb,
                         int stride) {
  if (width <= 0 || height <= 0) return;
  int source_width = static_cast<int>(frame.width);
  int source_height = static_cast<int>(frame.height);
  const std::uint8_t* y = frame.plane(0);
  const std::uint8_t* u = frame.plane(1);
  const std::uint8_t* v = frame.plane(2);
  int pitch_y = static_cast<int>(frame.pitch[0]);
  int pitch_u = static_cast<int>(frame.pitch[1]);
  int pitch_v = static_cast<int>(frame.pitch[2]);
  // HD sources are BT.709, standard definition BT.601 (what untagged streams mean in practice).
  const bool hd = frame.width >= 1280 || frame.height > 576;
  const libyuv::YuvConstants* matrix = hd ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants;
  // Halved by a 2x2 box first while the picture is nearly twice the area's or more: libyuv's
  // fastest shrink, and it filters where bilinear near 2x skips samples. Just under twice, the
  // half is then enlarged by under 6% (1080p in 982x552: 0.69 against 1.0 ms here).
  for (std::size_t step = 0;
       nearly_twice(source_width, width) && nearly_twice(source_height, height); ++step) {
    const int half_width = source_width / 2;
    const int half_height = source_height / 2;
    const int chroma_width = (half_width + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(half_width) * half_height;
    const std::size_t chroma =
        static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>((half_height + 1) / 2);
    std::vector<std::uint8_t>& halved = halved_[step % 2];
    halved.resize(luma + 2 * chroma);
    std::uint8_t* hy = halved.data();
    std::uint8_t* hu = hy + luma;
    std::uint8_t* hv = hu + chroma;
    libyuv::I420Scale(y, pitch_y, u, pitch_u, v, pitch_v, source_width, source_height, hy,
                      half_width, hu, chroma_width, hv, chroma_width, half_width, half_height,
                      libyuv::kFilterBox);
    y = hy;
    u = hu;
    v = hv;
    pitch_y = half_width;
    pitch_u = chroma_width;
    pitch_v = chroma_width;
    source_width = half_width;
    source_height = half_height;
  }
  if (source_width == width && source_height == height) {
    libyuv::I420ToARGBMatrix(y, pitch_y, u, pitch_u, v, pitch_v, argb, stride, matrix, width,
                             height);
    return;
  }
  const std::uint64_t source_pixels =
      static_cast<std::uint64_t>(source_width) * static_cast<std::uint64_t>(source_height);
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels * 3 >= source_pixels) {
    // Converted first, then scaled: libyuv filters 32-bit pixels four channels at a time, which
    // beats filtering three planes unless the picture shrinks to under a third (measured here:
    // 720p to 990x557 0.73 ms against 1.0 ms, 720p to 1080p 1.5 ms against 2.7 ms).
    converted_.resize(static_cast<std::size_t>(source_pixels) * 4);
    libyuv::I420ToARGBMatrix(y, pitch_y, u, pitch_u, v, pitch_v, converted_.data(),
                             source_width * 4, matrix, source_width, source_height);
    libyuv::ARGBScale(converted_.data(), source_width * 4, source_width, source_height, argb,
                      stride, width, height, libyuv::kFilterBilinear);
    return;
  }
  // Scaled in I420 first: a quarter of the samples of the converted picture.
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const std::size_t luma = static_cast<std::size_t>(pixels);
  const std::size_t chroma =
      static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>(chroma_height);
  scaled_.resize(luma + 2 * chroma);
  std::uint8_t* sy = scaled_.data();
  std::uint8_t* su = sy + luma;
  std::uint8_t* sv = su + chroma;
  libyuv::I420Scale(y, pitch_y, u, pitch_u, v, pitch_v, source_width, source_height, sy, width, su,
                    chroma_width, sv, chroma_width, width, height, libyuv::kFilterBilinear);
  libyuv::I420ToARGBMatrix(sy, width, su, chroma_width, sv, chroma_width, argb, stride, matrix,
                           width, height);
}

}  // namespace kestro
