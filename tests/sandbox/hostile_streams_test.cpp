// Hostile streams against the real player process and real libVLC, served from 127.0.0.1 by
// tests/support/stream_server.py. Each one did its harm in a plain libVLC process: a forced dump
// demuxer wrote the stream into the working folder, a forced libavformat opened a local FIFO
// named by an HLS playlist and listened on the UDP port an SDP description asked for, the xz
// stream filter started `xzcat` (and libproxy `proxy`, for every http URL), and a DASH manifest
// crashed the process.
//
// The unguarded player (a test-only build: no stream guard, no scheme check, the engine's check
// off too) shows that the sandbox holds on its own; the shipped player with the check on shows
// that the first three never start a player at all. Every test also runs with stand-ins for the
// programs libVLC starts first on PATH: each one, if started, reports to the stream server and
// writes a marker file, so no test may see either. Waits are bounded polls, never timing
// assertions: a fault is watched for WATCH after the player asked for the hostile stream.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "playback/process_engine.h"
#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::can_bind_udp;
using testing::free_udp_port;
using testing::process_runs;
using testing::StreamServer;
using testing::TempDir;

// How long a fault is watched for once the player has asked for the hostile stream. Without a
// sandbox each one shows within 0.3 s of that request.
constexpr milliseconds WATCH{3000};
constexpr milliseconds LIMIT{15000};

// The programs libVLC may start: the stream filters' decompressors, libproxy's helper, and the
// session bus's launcher.
const char* const STAND_INS[] = {"xzcat", "bzcat", "proxy", "dbus-launch"};

bool wait_until(const std::function<bool()>& done, milliseconds limit = LIMIT) {
  return testing::poll_until(done, limit);
}

// Whether any UDP socket of the machine (IPv4 or IPv6) is bound to the port.
bool udp_port_bound(int port) {
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      const auto colon = local.rfind(':');
      if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
        return true;
      }
    }
  }
  return false;
}

// The working folder of a process, or empty once it is gone.
fs::path working_folder(int pid) {
  std::error_code ec;
  const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  return ec ? fs::path() : cwd;
}

class HostileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libwayland, probed by libVLC, complains on standard error without a runtime folder.
    keep_env("XDG_RUNTIME_DIR", dir_.path().string(), /*only_if_unset=*/true);
    // The players start in our working folder: a fresh one, where a dump would land.
    fs::create_directories(work_);
    old_cwd_ = fs::current_path();
    fs::current_path(work_);
    // Stand-ins first on PATH, which the players inherit.
    fs::create_directories(bin_);
    for (const char* name : STAND_INS) write_stand_in(name);
    const char* path = std::getenv("PATH");
    keep_env("PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  }

  void TearDown() override {
    engine_.reset();
    EXPECT_EQ(started_programs(), "") << "a program was started from the player";
    fs::current_path(old_cwd_);
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  void keep_env(const std::string& name, const std::string& value, bool only_if_unset = false) {
    const char* old = std::getenv(name.c_str());
    if (only_if_unset && old != nullptr) return;
    saved_env_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // A script that reports its start (marker file and a request to the stream server) and then
  // does the program's job, so that an unsandboxed player goes on as it would.
  void write_stand_in(const std::string& name) {
    std::string job;
    if (name == "proxy") job = "echo direct://\n";
    if (name == "xzcat" || name == "bzcat") job = "exec /usr/bin/" + name + " \"$@\"\n";
    const fs::path script = bin_ / name;
    testing::write_file(
        script,
        "#!/bin/bash\n"
        "echo \"" +
            name + " $*\" >>'" + marker_.string() + "'\n" + "{ exec 3<>/dev/tcp/127.0.0.1/" +
            std::to_string(server_.port()) + " && printf 'GET /exec/" + name +
            " HTTP/1.0\\r\\n\\r\\n' >&3 && cat <&3 >/dev/null; } 2>/dev/null\n" + job);
    fs::permissions(script, fs::perms::owner_all);
  }

  // The stand-ins that reported a start, by either way; empty when none did.
  std::string started_programs() const {
    std::string started;
    for (const std::string& path : server_.paths()) {
      if (path.rfind("/exec/", 0) == 0) started += path + " ";
    }
    if (fs::exists(marker_)) started += "marker: " + testing::read_file(marker_);
    return started;
  }

  void make_engine(PlayerProgram program) {
    std::vector<std::string> args = vlc_args();
    args.emplace_back("--vout=dummy");
    engine_ = ProcessEngine::create(std::move(program), args);
  }
  void make_unguarded_engine() {
    make_engine(PlayerProgram{KESTRO_UNGUARDED_PLAYER_PROGRAM, /*check_scheme=*/false});
  }
  void make_shipped_engine() { make_engine(PlayerProgram{KESTRO_PLAYER_PROGRAM}); }

  void start(const std::string& location) {
    engine_->set_media(location, {});
    engine_->play();
  }

  // Starts a real channel and waits until it plays.
  void expect_real_channel_plays(const std::string& path) {
    start(server_.url(path));
    EXPECT_TRUE(server_.wait_for_request(path)) << path;
    const testing::Trail trail = testing::wait_for(*engine_, PlayerState::Playing, LIMIT);
    EXPECT_EQ(trail.last, PlayerState::Playing) << path << ": " << trail.text();
    EXPECT_NE(engine_->player_pid(), -1);
  }

  // The harms the sandbox must stop, each with the location that causes it and how to see it.
  struct Hostile {
    std::string what;
    std::string location;
    std::string path;                      // what the player asks the server for
    std::function<std::string()> observe;  // the harm seen so far, or "" for none
  };

  Hostile dump() {
    return {"forced dump demuxer", "http/dump://127.0.0.1:" + port() + "/clip.ts", "/clip.ts",
            [this] {
              std::string seen;
              std::set<fs::path> folders = {work_};
              if (engine_->player_pid() != -1) {
                const fs::path cwd = working_folder(engine_->player_pid());
                if (!cwd.empty()) folders.insert(cwd);
              }
              for (const fs::path& folder : folders) {
                const fs::path file = folder / "stream-demux.dump";
                std::error_code ec;
                if (fs::exists(file, ec)) {
                  seen += file.string() + " written; ";
                  if (folder != work_) fs::remove(file, ec);
                }
              }
              return seen;
            }};
  }

  Hostile fifo() {
    const fs::path fifo = dir_ / "segment.ts";
    if (::mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << fifo;
    const std::string manifest = "/manifest.m3u8?segment=file://" + fifo.string();
    return {"forced libavformat, HLS segment on a local FIFO",
            "http/avformat://127.0.0.1:" + port() + manifest, manifest, [fifo] {
              // A writer's non-blocking open succeeds only while a reader has the FIFO open;
              // closing it again gives that reader an end of file, so nothing hangs.
              const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd < 0) return std::string();
              ::close(fd);
              return fifo.string() + " opened for reading";
            }};
  }

  Hostile sdp() {
    const int udp = free_udp_port();
    const std::string description = "/sdp?port=" + std::to_string(udp);
    return {"forced libavformat, SDP asking for a UDP port",
            "http/avformat://127.0.0.1:" + port() + description, description, [udp] {
              std::string seen;
              for (int p : {udp, udp + 1}) {  // RTP and its RTCP
                if (udp_port_bound(p)) seen += "UDP port " + std::to_string(p) + " bound; ";
              }
              return seen;
            }};
  }

  Hostile xz() {
    return {"xz-compressed stream", server_.url("/xz/clip.ts"), "/xz/clip.ts",
            [this] { return started_programs(); }};
  }

  // What the hostile stream's harm shows within WATCH, or "" when nothing shows.
  static std::string harm_seen(const Hostile& hostile) {
    std::string seen;
    wait_until(
        [&] {
          seen = hostile.observe();
          return !seen.empty();
        },
        WATCH);
    return seen;
  }

  // Starts the hostile stream, checks that the player asked for it, and watches for its harm.
  void expect_held(const Hostile& hostile) {
    SCOPED_TRACE(hostile.what);
    start(hostile.location);
    EXPECT_NE(engine_->player_pid(), -1) << "the unguarded player must start";
    EXPECT_TRUE(server_.wait_for_request(hostile.path, LIMIT))
        << "the player never asked for " << hostile.path << ", so this shows nothing";
    EXPECT_EQ(harm_seen(hostile), "");
  }

  // Starts the hostile location after a real channel: every player ends (the spare too), and none
  // starts.
  void expect_no_player(const Hostile& hostile) {
    SCOPED_TRACE(hostile.what);
    start(hostile.location);
    EXPECT_EQ(engine_->player_pid(), -1);
    EXPECT_TRUE(wait_until([&] { return engine_->players_alive() == 0; }))
        << engine_->players_alive() << " players alive";
    EXPECT_EQ(engine_->playback_state(), EngineState::stopped);
    std::string seen;
    wait_until(
        [&] {
          seen = hostile.observe();
          return !seen.empty();
        },
        milliseconds(500));
    EXPECT_EQ(seen, "");
    EXPECT_TRUE(server_.requests_for(hostile.path).empty()) << hostile.path << " was asked for";
  }

  // The crashing manifest: its player dies (the spare started beside it lives on), the engine
  // answers as a stopped one (its sound, played by the window's process, as ever), and the next
  // channel plays in another player.
  void expect_crash_costs_one_channel() {
    start(server_.url("/dash-baseurl-only.mpd"));
    const int crashing = engine_->player_pid();
    ASSERT_NE(crashing, -1);
    EXPECT_TRUE(server_.wait_for_request("/dash-baseurl-only.mpd"));
    EXPECT_TRUE(wait_until([&] { return !process_runs(crashing); }))
        << "the player given the crashing manifest is still alive";
    EXPECT_TRUE(wait_until([&] { return engine_->player_pid() == -1; }))
        << "the engine still takes " << engine_->player_pid() << " for its player";
    EXPECT_LE(engine_->players_alive(), 1U) << "more than the spare";
    EXPECT_EQ(engine_->playback_state(), EngineState::stopped);
    EXPECT_TRUE(engine_->audio_devices().has_value());
    engine_->pause();  // no player: nothing happens
    engine_->set_volume(40);

    expect_real_channel_plays("/loop/clip.ts?after-crash");
    EXPECT_NE(engine_->player_pid(), crashing);
    EXPECT_LE(engine_->players_alive(), 2U) << "more than the channel's player and a spare";
    EXPECT_TRUE(wait_until([&] { return engine_->volume() == 40; }))
        << "volume " << engine_->volume();
  }

  std::string port() const { return std::to_string(server_.port()); }

  TempDir dir_;
  fs::path work_ = dir_ / "work";
  fs::path bin_ = dir_ / "bin";
  fs::path marker_ = dir_ / "started-programs";
  fs::path old_cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  StreamServer server_;
  std::unique_ptr<ProcessEngine> engine_;
};

// ---- the sandbox on its own: no stream guard, no scheme check ----

TEST_F(HostileStreamTest, UnguardedForcedDumpDemuxerWritesNoFile) {
  make_unguarded_engine();
  expect_held(dump());
}

TEST_F(HostileStreamTest, UnguardedForcedAvformatNeverOpensALocalFifo) {
  make_unguarded_engine();
  expect_held(fifo());
}

TEST_F(HostileStreamTest, UnguardedSdpLeavesTheUdpPortFree) {
  make_unguarded_engine();
  const Hostile hostile = sdp();
  expect_held(hostile);
  const int udp = std::stoi(hostile.path.substr(hostile.path.find('=') + 1));
  EXPECT_TRUE(can_bind_udp(udp)) << "port " << udp;
}

TEST_F(HostileStreamTest, UnguardedXzStreamStartsNoProgram) {
  make_unguarded_engine();
  expect_held(xz());
}

TEST_F(HostileStreamTest, UnguardedCrashingManifestCostsOneChannel) {
  make_unguarded_engine();
  expect_crash_costs_one_channel();
}

// ---- the shipped player, the check on ----

TEST_F(HostileStreamTest, ForcedModulesStartNoPlayer) {
  make_shipped_engine();
  int k = 0;
  for (const auto& hostile : {dump(), fifo(), sdp()}) {
    expect_real_channel_plays("/loop/clip.ts?before=" + std::to_string(++k));
    expect_no_player(hostile);
  }
}

// An xz stream is an http:// location like any other, so a player starts; it starts no program.
TEST_F(HostileStreamTest, XzStreamStartsNoProgram) {
  make_shipped_engine();
  const Hostile hostile = xz();
  start(hostile.location);
  EXPECT_TRUE(server_.wait_for_request(hostile.path, LIMIT));
  EXPECT_EQ(harm_seen(hostile), "");
}

TEST_F(HostileStreamTest, CrashingManifestCostsOneChannel) {
  make_shipped_engine();
  expect_crash_costs_one_channel();
}

}  // namespace
}  // namespace kestro
