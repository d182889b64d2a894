// kestro-tv-player: plays one stream for the window's process, which started it
// (playback/process_engine.h): its pictures go into the frame ring of descriptor 4
// (player/video_output.h), and it answers over descriptor 3, a SOCK_SEQPACKET socket
// (playback/player_protocol.h).
//
//   kestro-tv-player --parent PID -- LIBVLC-OPTIONS...
//
// It dies with the process that started it, sandboxes itself (player/sandbox.h) before libVLC is
// made, says hello once libVLC is ready, and ends at once (_exit, without libVLC's stop, which can
// block for minutes) when told to or when the socket closes. It prints nothing on standard output.
//
// Built twice: kestro-tv-player, and for the tests only kestro-tv-player-unguarded
// (KESTRO_PLAYER_UNGUARDED), without the stream guard and without its own http(s) check, so that
// the tests can show that the sandbox holds on its own; and kestro-tv-player-hostile
// (KESTRO_PLAYER_HOSTILE), which tries the ways out of its sandbox instead of playing
// (player/hostile.h).

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "playback/handover/descriptors.h"
#include "playback/player_protocol.h"
#include "playback/vlc_player.h"
#include "playback/vlc_plugins.h"
#include "player/sandbox.h"
#include "player/sound_output.h"
#include "player/video_output.h"
#ifdef KESTRO_PLAYER_HOSTILE
#include "player/hostile.h"
#endif

namespace {

namespace pp = kestro::player_protocol;

using kestro::VlcPlayer;

using kestro::handover::CONTROL_FD;
using kestro::handover::SOUND_EVENT_FD;
using kestro::handover::SOUND_RING_FD;
using kestro::handover::VIDEO_EVENT_FD;
using kestro::handover::VIDEO_RING_FD;

#ifdef KESTRO_PLAYER_UNGUARDED
constexpr bool GUARDED = false;
#else
constexpr bool GUARDED = true;
#endif

// Status of a player that could not get ready (the window's process reports the failure).
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SANDBOX = 3;
constexpr int EXIT_ENGINE = 4;

[[noreturn]] void end_now(int status) {
  // No destructors, no libVLC stop, no atexit handlers: the kernel frees everything at once.
  ::_exit(status);
}

void send(const pp::Message& message) {
  const std::string packet = pp::encode(message);
  if (packet.empty()) return;
  if (::send(CONTROL_FD, packet.data(), packet.size(), MSG_NOSIGNAL) < 0 && errno == EPIPE) {
    end_now(0);
  }
}

// Sets the stream up as the in-process engine set up a fresh player: input first, then the media
// with its options. The window is not ours: the pictures go to the ring; the sound goes to the
// window's process, which plays it at its own volume.
void set_media(VlcPlayer& player, const pp::Message& m) {
  kestro::PlayerSettings settings = pp::settings_of(m);
  settings.window.reset();
  settings.volume.reset();
  settings.mute.reset();
  player.apply(settings);
  // The window's process checks this too; a player asked for anything else plays nothing.
  if (GUARDED && !kestro::is_stream_location(m.url)) return;
#ifdef KESTRO_PLAYER_HOSTILE
  // A test's stand-in for code a stream runs: it tries the ways out instead of playing.
  kestro::hostile::run(m.url);
  return;
#endif
  player.set_media(m.url, m.options);
}

// Never returns, so `player` is never released: the player ends with _exit.
[[noreturn]] void serve(VlcPlayer& player) {
  std::string buffer(pp::MAX_MESSAGE + 1, '\0');
  for (;;) {
    const ssize_t n = ::recv(CONTROL_FD, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) end_now(0);  // the window's process closed its end, or is gone
    if (static_cast<std::size_t>(n) > pp::MAX_MESSAGE) continue;
    const auto message = pp::decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!message) continue;  // not ours to guess at: a question without an answer runs out
    const pp::Message& m = *message;
    const auto value = [&m](int number) { send(pp::message(pp::Type::value, m.id, number)); };
    switch (m.type) {
      case pp::Type::set_media:
        set_media(player, m);
        break;
      case pp::Type::play:
        player.play();
        break;
      case pp::Type::pause:
        player.pause();
        break;
      case pp::Type::set_volume:
      case pp::Type::set_mute:
        break;                     // the window's process plays the sound, at its own volume
      case pp::Type::bind_window:  // no X connection: the window's process shows the pictures
        break;
      case pp::Type::set_input:
        player.set_input(m.number != 0);
        break;
      case pp::Type::get_volume:
      case pp::Type::get_mute:
        value(-1);  // as libVLC without an audio output: the player has none
        break;
      case pp::Type::get_state:
        value(static_cast<int>(player.state()));
        break;
      case pp::Type::get_devices:
        send(pp::message(pp::Type::devices, m.id));  // no list
        break;
      case pp::Type::get_settings: {
        pp::Message answer = pp::message(pp::Type::settings, m.id);
        pp::put_settings(answer, player.asked());
        send(answer);
        break;
      }
      case pp::Type::end:
        end_now(0);
      case pp::Type::hello:
      case pp::Type::value:
      case pp::Type::devices:
      case pp::Type::settings:
        break;
    }
    VlcPlayer::clear_error();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: die with the window's process, even when it is killed. The signal follows the
  // thread that started us; if that one has ended already, we are an orphan and end here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  long parent = -1;
  int first_vlc_arg = argc;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--parent" && i + 1 < argc) {
      parent = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--") {
      first_vlc_arg = i + 1;
      break;
    } else {
      std::fprintf(stderr, "usage: kestro-tv-player --parent PID -- LIBVLC-OPTIONS...\n");
      end_now(EXIT_USAGE);
    }
  }
  if (parent <= 0) end_now(EXIT_USAGE);
  if (::getppid() != static_cast<pid_t>(parent)) end_now(0);

  kestro::sandbox::close_inherited_descriptors(
      {CONTROL_FD, VIDEO_RING_FD, VIDEO_EVENT_FD, SOUND_RING_FD, SOUND_EVENT_FD});
  // Mapped before the sandbox, as handed over; nothing else of the window's is reachable.
  std::unique_ptr<kestro::player::VideoOutput> video;
  try {
    video = std::make_unique<kestro::player::VideoOutput>(VIDEO_RING_FD, VIDEO_EVENT_FD);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-tv-player: no picture memory: %s\n", e.what());
    end_now(EXIT_USAGE);
  }
  // The sound goes into the window's ring; without one the stream plays without sound.
  const auto sound = kestro::player::SoundOutput::from_descriptors(SOUND_RING_FD, SOUND_EVENT_FD);

  std::vector<std::string> vlc_args(argv + first_vlc_arg, argv + argc);
  // The window's process holds the screen saver off; the player has no session bus to ask.
  vlc_args.emplace_back("--no-disable-screensaver");
  // No audio output of its own (the player would load the sound server's client at once); the
  // audio callbacks take over before the first media.
  vlc_args.emplace_back("--aout=none");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  if (GUARDED) {
    kestro::add_stream_guard_to_plugin_path();
  } else {
    ::unsetenv("VLC_PLUGIN_PATH");  // the system's plug-ins only, whatever the test process set
  }

  try {
    kestro::sandbox::apply(kestro::sandbox::read_paths(vlc_args));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-tv-player: no sandbox: %s\n", e.what());
    end_now(EXIT_SANDBOX);
  }

  VlcPlayer player;
  try {
    player = VlcPlayer::create(vlc_args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-tv-player: %s\n", e.what());
    end_now(EXIT_ENGINE);
  }
  video->attach(player.handle());
  if (sound) sound->attach(player.handle());
  if (GUARDED) {
    // Without the guard a stream could reach local files, devices and sockets: no playback.
    if (const char* missing = player.missing_plugins()) {
      std::fprintf(stderr, "kestro-tv-player: %s\n", kestro::vlc_creation_failure(missing).c_str());
      end_now(EXIT_ENGINE);
    }
  }
  send(pp::message(pp::Type::hello, 0, static_cast<std::int32_t>(::getpid())));
  serve(player);
}
