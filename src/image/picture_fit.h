#pragma once
// A decoded picture shown in an area of any size: its shape kept, black bars around it, scaled and
// converted from I420 by libyuv.

#include <array>
#include <cstdint>
#include <vector>

#include "core/video_frame.h"

namespace kestro {

struct PictureRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The largest rectangle of the shape `shape_width` : `shape_height` inside the area, centred (the
// rest is the black bars). Empty for an empty area or shape.
PictureRect fit_picture(std::uint32_t shape_width, std::uint32_t shape_height, int area_width,
                        int area_height);

class PictureScaler {
 public:
  // Writes `frame` scaled to width x height as 32-bit pixels, blue in the lowest byte, alpha 255
  // (QImage's Format_RGB32 on little-endian machines).
  void draw(const VideoFrame& frame, int width, int height, std::uint8_t* argb, int stride);

 private:
  std::array<std::vector<std::uint8_t>, 2> halved_;  // the picture halved, once or more, in I420
  std::vector<std::uint8_t> scaled_;                 // the picture scaled, still I420
  std::vector<std::uint8_t> converted_;              // the picture converted, not yet scaled
};

}  // namespace kestro
