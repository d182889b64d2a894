#include "image/picture_fit.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace kestro {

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
  const int source_width = static_cast<int>(frame.width);
  const int source_height = static_cast<int>(frame.height);
  const std::uint8_t* y = frame.plane(0);
  const std::uint8_t* u = frame.plane(1);
  const std::uint8_t* v = frame.plane(2);
  int pitch_y = static_cast<int>(frame.pitch[0]);
  int pitch_u = static_cast<int>(frame.pitch[1]);
  int pitch_v = static_cast<int>(frame.pitch[2]);
  // HD sources are BT.709, standard definition BT.601 (what untagged streams mean in practice).
  const bool hd = frame.width >= 1280 || frame.height > 576;
  const libyuv::YuvConstants* matrix = hd ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants;
  if (source_width == width && source_height == height) {
    libyuv::I420ToARGBMatrix(y, pitch_y, u, pitch_u, v, pitch_v, argb, stride, matrix, width,
                             height);
    return;
  }
  const std::uint64_t source_pixels = std::uint64_t{frame.width} * frame.height;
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
