#pragma once
// The splash window: borderless, on top, centred on the screen, until the reveal. Its picture is
// the one main() started scaling early, or is read and scaled here when there is none (tests).

#include <QImage>
#include <QPointer>
#include <filesystem>
#include <memory>

#include "core/lifetime.h"
#include "core/scheduler.h"
#include "widgets/splash_picture.h"

class QWidget;

namespace kestro {

class SplashWindow {
 public:
  // Throws StartupError when the picture cannot be read. `parent` is the main window.
  SplashWindow(QWidget* parent, const std::filesystem::path& path,
               std::shared_ptr<SplashPicture> early, std::shared_ptr<Scheduler> scheduler);
  // The splash goes before the window that parents it, so that it is never on screen over a
  // window being torn down. After close() this does nothing.
  ~SplashWindow();
  SplashWindow(const SplashWindow&) = delete;
  SplashWindow& operator=(const SplashWindow&) = delete;

  QWidget* widget() const { return splash_.data(); }
  // delete, not deleteLater: the splash must be off screen before the main window shows, in this
  // same turn of the loop.
  void close();

 private:
  void show(const QImage& image);

  QImage image_;
  QPointer<QWidget> splash_;
  Lifetime lifetime_;
};

}  // namespace kestro
