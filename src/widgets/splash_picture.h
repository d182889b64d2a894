#pragma once
// The splash picture made ready on threads of its own: read from the very start of the program
// (a plain PNG needs no Qt), then scaled down as soon as the screen is known, if the screen asks
// for it. Start-up goes on meanwhile, so neither the reading nor the scaling (Lanczos, on a
// 1280 x 720 screen) stands between the start and the first frame more than it must; the splash
// is shown as soon as its picture is there.

#include <QImage>
#include <QRect>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "image/png_read.h"
#include "image/splash_geometry.h"

namespace kestro {

// The screen the splash is centred on: the primary one, or 1280 x 720 when there is none.
QRect splash_screen();

// A file being read as a plain PNG (read_plain_png) before the application object exists.
struct EarlyRead {
  std::filesystem::path path;
  std::shared_future<std::optional<PngPicture>> picture;

  static std::shared_ptr<const EarlyRead> start(std::filesystem::path path);
};

class SplashPicture {
 public:
  // Starts making `path` ready for a screen of screen_w x screen_h pixels: from `early` when it
  // read that file as a plain PNG, else read by Qt.
  static std::shared_ptr<SplashPicture> prepare(std::filesystem::path path, int screen_w,
                                                int screen_h,
                                                std::shared_ptr<const EarlyRead> early = nullptr);

  const std::filesystem::path& path() const { return path_; }
  int screen_w() const { return screen_w_; }
  int screen_h() const { return screen_h_; }

  // The picture as read, null when it is missing or unreadable. Waits for the read (a few
  // milliseconds, usually long done when asked).
  QImage original() const { return original_.get(); }
  // Where and how large the splash is shown; only for a picture that was read.
  SplashGeometry geometry() const;
  // The picture to show, waiting for it. Null when it could not be made.
  QImage shown() const { return shown_.get(); }
  // Whether shown() would answer at once.
  bool shown_ready() const;
  // Calls `ready` with the picture to show once it is made, on a thread of its own. Only for a
  // picture that was read.
  void when_shown(std::function<void(const QImage&)> ready);

 private:
  SplashPicture(std::filesystem::path path, int screen_w, int screen_h);

  std::filesystem::path path_;
  int screen_w_;
  int screen_h_;
  std::shared_future<QImage> original_;
  std::shared_future<QImage> shown_;
};

}  // namespace kestro
