/*
 * Builds the splash window at the place its geometry gives and fills it from a SplashPicture,
 * reusing the early one if it fits. A picture that is ready is shown within the constructor;
 * otherwise a worker thread waits for it and posts the showing to the scheduler. Closing may come
 * before that post runs, so both the lifetime token and the window pointer are checked on the way.
 */
#include "widgets/splash_window.h"

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "image/splash_geometry.h"
#include "widgets/qt_image.h"
#include "widgets/startup_error.h"

namespace kestro {

SplashWindow::SplashWindow(QWidget* parent, const std::filesystem::path& path,
                           std::shared_ptr<SplashPicture> early,
                           std::shared_ptr<Scheduler> scheduler) {
  const QRect screen = splash_screen();
  std::shared_ptr<SplashPicture> picture = std::move(early);
  // The scaled copy suits one screen size only, so a different path or size means preparing
  // afresh.
  const bool is_early = picture != nullptr && picture->path() == path &&
                        picture->screen_w() == screen.width() &&
                        picture->screen_h() == screen.height();
  if (!is_early) picture = SplashPicture::prepare(path, screen.width(), screen.height());
  image_ = picture->original();
  if (image_.isNull()) throw unreadable_image(path, too_large_to_read(path));
  const SplashGeometry g = picture->geometry();

  auto* splash = new QWidget(parent, Qt::Window | Qt::FramelessWindowHint |
                                         Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
  splash->setObjectName(QStringLiteral("splash"));
  splash->setStyleSheet(QStringLiteral("background: #000;"));
  auto* label = new QLabel(splash);
  label->setStyleSheet(QStringLiteral("background: #000;"));
  label->setGeometry(0, 0, g.width, g.height);
  splash->setGeometry(screen.x() + g.x, screen.y() + g.y, g.width, g.height);
  splash_ = splash;
  if (!is_early || picture->shown_ready()) {
    show(picture->shown());
    return;
  }
  // Start-up goes on; the splash appears once its picture is ready, unless the reveal came first.
  // Its window is made now, so that showing it then is only the mapping.
  splash->winId();
  picture->when_shown([this, token = lifetime_.token(), scheduler](const QImage& image) {
    // The worker only posts; the token is tested inside the task, just before `this` is used,
    // because the object may be gone by then.
    scheduler->post(0, [this, token, image] {
      if (token.alive()) show(image);
    });
  });
}

SplashWindow::~SplashWindow() { close(); }

// Deleting clears the QPointer, so a second call deletes null, and a late show() returns early.
void SplashWindow::close() { delete splash_.data(); }

void SplashWindow::show(const QImage& image) {
  if (splash_ == nullptr || image.isNull()) return;
  if (auto* label = splash_->findChild<QLabel*>()) label->setPixmap(QPixmap::fromImage(image));
  splash_->show();
}

}  // namespace kestro
