#include "image/splash_geometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestro {
namespace {

// Floor or ceiling of `value`, whichever `error` rates lower (the floor on a tie), at least 1.
template <typename Error>
int round_aspect(double value, Error error) {
  const int lo = static_cast<int>(std::floor(value));
  const int hi = static_cast<int>(std::ceil(value));
  const int best = error(hi) < error(lo) ? hi : lo;
  return std::max(best, 1);
}

int floor_div(int a, int b) {
  const int q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

SplashGeometry splash_geometry(int screen_w, int screen_h, int image_w, int image_h) {
  if (screen_w < 1 || screen_h < 1 || image_w < 1 || image_h < 1) {
    throw std::invalid_argument("splash_geometry: sizes must be at least 1");
  }
  SplashGeometry g;
  // Computed in double and truncated: 720 * 0.7 is 503.99999999999994, so it gives 503. A screen
  // of a single pixel still gets a bound of 1, so the window is never empty.
  g.max_w = std::max(static_cast<int>(screen_w * 0.7), 1);
  g.max_h = std::max(static_cast<int>(screen_h * 0.7), 1);

  if (image_w <= g.max_w && image_h <= g.max_h) {
    g.width = image_w;
    g.height = image_h;
  } else {
    g.scaled = true;
    const double aspect = static_cast<double>(image_w) / image_h;
    const double max_w = g.max_w;
    const double max_h = g.max_h;
    if (max_w / max_h >= aspect) {
      g.height = g.max_h;
      g.width = round_aspect(max_h * aspect, [&](int n) { return std::abs(aspect - n / max_h); });
    } else {
      g.width = g.max_w;
      // A height of 0 is never the closer choice; the at-least-1 rule then gives 1 anyway.
      g.height = round_aspect(
          max_w / aspect, [&](int n) { return n == 0 ? HUGE_VAL : std::abs(aspect - max_w / n); });
    }
  }
  g.x = floor_div(screen_w - g.width, 2);
  g.y = floor_div(screen_h - g.height, 2);
  return g;
}

}  // namespace kestro
