// bench_bare_player: the floor of bench/cpu_play.py, not a part of the product (the bench preset
// builds it, nothing installs it). The least a libVLC program needs to show a stream: libVLC with
// the options the engine gives its player, one X11 window of its own, set_xwindow, play until
// SIGTERM or SIGINT.
//
//   bench_bare_player URL [WIDTHxHEIGHT]
//
// The window has no title and no input; the benchmark finds it by its WM_NAME.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <vlc/vlc.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>

namespace {

constexpr char WINDOW_NAME[] = "bench_bare_player";

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct InstanceReleaser {
  void operator()(libvlc_instance_t* i) const { libvlc_release(i); }
};
struct PlayerReleaser {
  void operator()(libvlc_media_player_t* p) const { libvlc_media_player_release(p); }
};
struct MediaReleaser {
  void operator()(libvlc_media_t* m) const { libvlc_media_release(m); }
};

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 960, height = 540;
  if (argc < 2 || (argc > 2 && std::sscanf(argv[2], "%ux%u", &width, &height) != 2)) {
    std::fprintf(stderr, "usage: bench_bare_player URL [WIDTHxHEIGHT]\n");
    return 2;
  }
  // The signals that end it are waited for, not handled: block them before libVLC's threads start.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  std::unique_ptr<xcb_connection_t, ConnectionCloser> x(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(x.get()) != 0) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data;
  const xcb_window_t window = xcb_generate_id(x.get());
  const std::uint32_t black[] = {screen->black_pixel};
  xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, black);
  xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof WINDOW_NAME - 1, WINDOW_NAME);
  xcb_map_window(x.get(), window);
  xcb_flush(x.get());

  // The player's options (playback/vlc_engine.cpp's vlc_args and player/main.cpp's addition).
  const char* const options[] = {
      "--no-video-title-show", "--network-caching=1000",   "--quiet", "--no-xlib",
      "--verbose=0",           "--no-disable-screensaver",
  };
  std::unique_ptr<libvlc_instance_t, InstanceReleaser> vlc(
      libvlc_new(static_cast<int>(std::size(options)), options));
  if (!vlc) return 4;
  std::unique_ptr<libvlc_media_t, MediaReleaser> media(
      libvlc_media_new_location(vlc.get(), argv[1]));
  if (!media) return 4;
  std::unique_ptr<libvlc_media_player_t, PlayerReleaser> player(
      libvlc_media_player_new_from_media(media.get()));
  if (!player) return 4;
  libvlc_media_player_set_xwindow(player.get(), window);
  if (libvlc_media_player_play(player.get()) != 0) return 4;

  int signal_number = 0;
  sigwait(&ending, &signal_number);
  // As the product's player ends: at once, without libVLC's stop, which can block.
  ::_exit(0);
}
