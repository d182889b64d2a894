#pragma once
// The engine of the window's process on Linux: every channel plays in a player process of its own
// (src/player/, sandboxed before it reads a byte from the network), told what to do over a socket
// pair (playback/player_protocol.h). set_media hands the stream to a spare player, started after
// the previous channel's and ready by now (or to a new one), ends the player it replaces, and
// starts the next spare: ending a process is instant, the kernel frees all of it, and a crash
// costs one channel. A location that is not http(s) ends every player and starts none.
//
// The players only decode: their sound comes back through a ring and plays in this process
// (playback/sound_player.h), so volume, mute and the device list are this process's libVLC
// player's, the same whichever player plays, has gone, or none.
//
// No call waits for a player for more than ANSWER_LIMIT. A player that has gone, or has left a
// question unanswered for SILENCE_LIMIT, answers state stopped; one that is only slow answers with
// its last answer meanwhile; one still starting answers with the state it was handed. Calls come
// from one thread, the one that made the engine: the players die with it (PR_SET_PDEATHSIG follows
// the thread that spawned them), so it must be the ui thread or another that lives as long.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playback/engine.h"
#include "playback/player_limits.h"
#include "playback/player_protocol.h"
#include "playback/player_settings.h"
#include "playback/player_state.h"

namespace kestro {

class FrameWatcher;
class PlayerLogRelay;
class PlayerReaper;
struct PlayerProcess;
class SoundPlayer;

inline constexpr const char* PLAYER_PROGRAM_NAME = "kestro-tv-player";

struct PlayerProgram {
  std::filesystem::path path;  // the player program to spawn
  bool check_scheme = true;    // only a test build switches the http(s) check off
};

// The player program for a window program in `exe_dir`: beside it (the build tree), in its
// libexec/ (the portable package), in ../libexec/kestro-tv/ or ../libexec/ (an installation).
std::optional<std::filesystem::path> find_player_program(const std::filesystem::path& exe_dir);

class ProcessEngine final : public Engine {
 public:
  // Throws std::runtime_error when the program is missing or its first start fails its hello.
  static std::unique_ptr<ProcessEngine> create(PlayerProgram program,
                                               std::vector<std::string> args);

  // Ends every player; returns once each has been reaped (killed after END_LIMIT at the latest).
  ~ProcessEngine() override;
  ProcessEngine(const ProcessEngine&) = delete;
  ProcessEngine& operator=(const ProcessEngine&) = delete;

  void set_media(const std::string& location, const std::vector<std::string>& options) override;
  void play() override;
  void pause() override;
  void bind_window(std::uintptr_t native_window) override;
  void set_input_enabled(bool enabled) override;
  void set_frame_sink(FrameSink* sink) override;
  EngineState playback_state() override;
  int volume() override;
  void set_volume(int percent) override;
  int mute() override;
  void set_mute(bool muted) override;
  std::optional<std::vector<AudioDevice>> audio_devices() override;

  // Queries for tests and diagnostics.
  PlayerState state();     // Stopped when no player runs or it does not answer
  int player_pid() const;  // newest player's pid, -1 when none runs
  // What the newest player says it was asked since it was made, its start settings included;
  // nullopt when none runs or it does not answer.
  std::optional<PlayerSettings> player_settings();
  std::size_t players_alive() const;   // spawned and not yet reaped (the spare included)
  std::uint64_t sound_frames() const;  // frames of the players' sound fed to the output so far

 private:
  ProcessEngine(PlayerProgram program, std::vector<std::string> args);

  // A new player process, not yet ready; nullptr when it cannot be started.
  std::unique_ptr<PlayerProcess> spawn();
  // Asks the player to end and hands it to the reaper, which kills it after END_LIMIT.
  void end(std::unique_ptr<PlayerProcess> player);
  void send(const player_protocol::Message& message);
  // The answer to a question, or nullopt when there is no player or it does not answer in time.
  std::optional<player_protocol::Message> ask(player_protocol::Type question);
  // A number the player answers (volume, mute, state): its answer, else while it is only slow its
  // last one, else `none`.
  int ask_number(player_protocol::Type question, int none);

  PlayerProgram program_;
  std::vector<std::string> args_;
  std::unique_ptr<PlayerReaper> reaper_;
  std::unique_ptr<FrameWatcher> frames_;  // the current player's pictures, to the sink
  std::uint64_t channel_ = 0;             // channel starts so far
  std::unique_ptr<PlayerLogRelay> log_;   // the players' standard error
  std::unique_ptr<PlayerProcess> current_;
  std::unique_ptr<PlayerProcess> spare_;  // started, no stream yet
  // What was last asked: a new player's window and input, and its volume and mute when the
  // newest cannot say.
  PlayerSettings asked_;
  std::unique_ptr<SoundPlayer> sound_;  // every player's sound, played in this process
};

}  // namespace kestro
