// KESTRO TV: start-up in its fixed order, then the event loop until the main window is closed.

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/display_guard.h"
#include "app/guard.h"
#include "app/guarded_application.h"
#include "app/kestro_app.h"
#include "app/mpris.h"
#include "app/qt_scheduler.h"
#include "app/session_bus.h"
#include "app/taskbar.h"
#include "shell/constants.h"
#include "shell/output.h"
#include "shell/platform.h"
#include "shell/resource_dir.h"
#include "widgets/splash_picture.h"
#ifdef __linux__
#include "app/screensaver.h"
#include "playback/process_engine.h"
#endif
#include "playback/vlc_engine.h"

namespace {

// The splash file as it will be found once the application object exists (the folder comes from
// the program's own path), so that reading it can start before. Empty where that path is not at
// hand without the application object.
std::filesystem::path splash_file_before_start() {
#ifdef __linux__
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return kestro::resolve_resource_dir(exe.parent_path(), cwd).resource(kestro::SPLASH_FILE);
#else
  return {};
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestro;
  guard_standard_streams();
  ignore_broken_pipes();
  // The session bus is asked whether it answers while start-up goes on (session_bus.h).
  const std::shared_ptr<SessionBus> bus = SessionBus::start();

  // The splash picture is read while the toolkit starts; it is scaled once the screen is known.
  const std::filesystem::path early_splash = splash_file_before_start();
  auto early = early_splash.empty() ? nullptr : EarlyRead::start(early_splash);

  // Taskbar identity (Windows only; any failure is ignored).
  set_taskbar_identity(APP_USER_MODEL_ID);

  // X11 even on a Wayland desktop (shell/platform.h says why); no display: one line, status 1.
  choose_platform();
  // Before the toolkit's first connection: a bus that has not answered yet is hidden from it.
  bus->settle_start_up();
  auto display_guard = std::make_unique<DisplayGuard>();
  GuardedApplication app(argc, argv);
  display_guard.reset();
  // Ties the windows to kestro-tv.desktop (Wayland's app id), as the player controls name it.
  QGuiApplication::setDesktopFileName(QStringLiteral("kestro-tv"));
  std::error_code ec;
  const ResourceDir resources = resolve_resource_dir(
      QCoreApplication::applicationDirPath().toStdString(), std::filesystem::current_path(ec));

  // The splash picture is made ready on a thread of its own while start-up goes on.
  const QRect screen = splash_screen();
  auto splash = SplashPicture::prepare(resources.resource(SPLASH_FILE), screen.width(),
                                       screen.height(), std::move(early));

  // The engine's plug-ins, when running from the package or an installation.
  set_plugin_path(resources);

  // Favourites.
  auto favorites_file = std::make_unique<FavoritesFile>(
      resources.favorites, resources.make_favorites_folder ? FavoritesFile::MissingFolder::make
                                                           : FavoritesFile::MissingFolder::fail);
  Favorites favorites = favorites_file->load();

  // The playback engine: on Linux a sandboxed player process per channel, found beside the
  // program or in its libexec folder (a missing one is a broken installation, as a missing
  // plug-in is); elsewhere libVLC in this process.
  std::unique_ptr<Engine> engine;
  try {
#ifdef __linux__
    const std::filesystem::path exe_dir = QCoreApplication::applicationDirPath().toStdString();
    const auto player = find_player_program(exe_dir);
    if (!player) {
      throw std::runtime_error(std::string("no ") + PLAYER_PROGRAM_NAME + " beside " +
                               exe_dir.string() + " or in its libexec folder");
    }
    engine = ProcessEngine::create(PlayerProgram{*player}, vlc_args());
#else
    engine = VlcEngine::create(vlc_args());
#endif
  } catch (const std::exception& e) {
    std::cerr << "KESTRO TV cannot start the playback engine: " << e.what() << std::endl;
    return 1;
  }

  auto scheduler = std::make_shared<QtScheduler>();
  int status = 0;
  try {
    // The window, the splash, the panel and the first load (KestroApp's constructor).
    KestroApp kestro(*engine, scheduler, {resources, print_line, {}, std::move(splash)},
                     std::move(favorites_file), std::move(favorites));
    // The desktop's player controls and media keys, and on Linux the screen saver (libVLC asked
    // it itself; the player processes have no session bus), once the bus answers; without one,
    // nothing.
    std::unique_ptr<Mpris> mpris;
#ifdef __linux__
    std::unique_ptr<ScreenSaverInhibitor> screensaver;
#endif
    bus->connect(scheduler, [&](const std::string& connection) {
      guarded("session bus", [&] {
        mpris = Mpris::start(kestro, *engine, scheduler, connection);
#ifdef __linux__
        screensaver = ScreenSaverInhibitor::start(kestro, *engine, scheduler, connection);
#endif
      });
    });
    app.set_after_event_hook(
        [&kestro](QObject* receiver, QEvent* event) { kestro.on_window_event(receiver, event); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&scheduler] { scheduler->close(); });
    // The loop, until the main window is closed.
    status = app.exec();
    scheduler->close();
    app.set_after_event_hook({});
  } catch (const StartupError& e) {
    std::cerr << "KESTRO TV cannot start: " << e.what() << std::endl;
    status = 2;
  }
  // Downloads still running must not hold the process, nor run into torn-down libraries.
  std::fflush(nullptr);
  std::_Exit(status);
}
