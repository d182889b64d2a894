#pragma once
// Where the splash goes and how large it is shown, as plain arithmetic so that it can be tested
// for any screen without a display.

namespace kestro {

struct SplashGeometry {
  int max_w = 0;  // bounds: 70 % of the screen, truncated
  int max_h = 0;
  int width = 0;  // the size the picture is shown at
  int height = 0;
  int x = 0;  // top-left corner of the splash window on the screen
  int y = 0;
  bool scaled = false;  // whether the picture must be scaled down to width x height
};

// The picture keeps its own size when it fits the bounds (it is never enlarged); otherwise it is
// shrunk to fit them with its aspect ratio kept as closely as whole pixels allow. It is centred,
// rounding down. Throws std::invalid_argument when a size is below 1.
SplashGeometry splash_geometry(int screen_w, int screen_h, int image_w, int image_h);

}  // namespace kestro
