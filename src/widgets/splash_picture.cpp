#include "widgets/splash_picture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <thread>
#include <utility>

#include "widgets/qt_image.h"

namespace kestro {

QRect splash_screen() {
  return QGuiApplication::primaryScreen() != nullptr ? QGuiApplication::primaryScreen()->geometry()
                                                     : QRect(0, 0, 1280, 720);
}

SplashPicture::SplashPicture(std::filesystem::path path, int screen_w, int screen_h)
    : path_(std::move(path)), screen_w_(screen_w), screen_h_(screen_h) {}

std::shared_ptr<const EarlyRead> EarlyRead::start(std::filesystem::path path) {
  auto early = std::make_shared<EarlyRead>();
  early->path = std::move(path);
  std::promise<std::optional<PngPicture>> picture;
  early->picture = picture.get_future().share();
  // The worker does not keep the process.
  std::thread([file = early->path, picture = std::move(picture)]() mutable {
    std::optional<PngPicture> read;
    try {
      read = read_plain_png(file);
    } catch (...) {  // no memory: Qt reads it later, or cannot either
    }
    picture.set_value(std::move(read));
  }).detach();
  return early;
}

std::shared_ptr<SplashPicture> SplashPicture::prepare(std::filesystem::path path, int screen_w,
                                                      int screen_h,
                                                      std::shared_ptr<const EarlyRead> early) {
  std::shared_ptr<SplashPicture> picture(new SplashPicture(std::move(path), screen_w, screen_h));
  std::promise<QImage> original;
  std::promise<QImage> shown;
  picture->original_ = original.get_future().share();
  picture->shown_ = shown.get_future().share();
  if (early != nullptr && early->path != picture->path_) early.reset();
  // QImage is safe to make and scale off the ui thread. The worker does not keep the process.
  std::thread([file = picture->path_, screen_w, screen_h, early = std::move(early),
               original = std::move(original), shown = std::move(shown)]() mutable {
    // The early reading's pixels are Qt's own for the files it takes; Qt reads the others.
    const PngPicture* plain = nullptr;
    QImage image;
    try {
      if (early != nullptr && early->picture.get()) plain = &*early->picture.get();
      image = plain != nullptr ? to_qimage(*plain) : QImage(QString::fromStdString(file.string()));
    } catch (...) {
    }
    original.set_value(image);
    QImage result;
    try {
      if (!image.isNull()) {
        const SplashGeometry g = splash_geometry(screen_w, screen_h, image.width(), image.height());
        result = !g.scaled          ? image
                 : plain != nullptr ? scale_splash(plain->pixels, g.width, g.height)
                                    : scale_splash(image, g.width, g.height);
      }
    } catch (...) {  // no memory for the scaled copy: the splash stays unshown
    }
    shown.set_value(result);
  }).detach();
  return picture;
}

SplashGeometry SplashPicture::geometry() const {
  const QImage image = original();
  return splash_geometry(screen_w_, screen_h_, image.width(), image.height());
}

bool SplashPicture::shown_ready() const {
  return shown_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void SplashPicture::when_shown(std::function<void(const QImage&)> ready) {
  std::thread([shown = shown_, ready = std::move(ready)] { ready(shown.get()); }).detach();
}

}  // namespace kestro
