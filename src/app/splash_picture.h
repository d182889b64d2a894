#pragma once
// The splash picture made ready on a thread of its own from the moment the screen is known: read,
// then scaled down when the screen asks for it. Start-up goes on meanwhile, so the scaling (tens of
// milliseconds of Lanczos on a 1280 x 720 screen) never stands between the start and the first
// frame; the splash is shown as soon as its picture is there.

#include <QImage>
#include <QRect>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "app/image/splash_geometry.h"

namespace kestro {

// The screen the splash is centred on: the primary one, or 1280 x 720 when there is none.
QRect splash_screen();

class SplashPicture {
 public:
  // Starts reading `path` and making it ready for a screen of screen_w x screen_h pixels.
  static std::shared_ptr<SplashPicture> prepare(std::filesystem::path path, int screen_w,
                                                int screen_h);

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
