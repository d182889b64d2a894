#include "playback/process_engine.h"

#include "playback/frame_watcher.h"
#include "playback/handover/descriptors.h"
#include "playback/handover/sealed.h"
#include "playback/player_environment.h"
#include "playback/player_log.h"
#include "playback/player_process.h"
#include "playback/player_reaper.h"
#include "playback/sound_player.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace kestro {

namespace pp = player_protocol;
using Clock = std::chrono::steady_clock;

namespace {

// A descriptor moved above those a player starts with, so that no dup2 onto 2..7 of the spawn
// overwrites another source before it is duplicated.
bool lift(handover::UniqueFd& fd) {
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, handover::LAST_HANDED_FD + 1);
  if (lifted < 0) return false;
  fd.reset(lifted);
  return true;
}

}  // namespace

// ---- the engine ----

std::optional<std::filesystem::path> find_player_program(const std::filesystem::path& exe_dir) {
  for (const std::filesystem::path& candidate :
       {exe_dir / PLAYER_PROGRAM_NAME, exe_dir / "libexec" / PLAYER_PROGRAM_NAME,
        exe_dir / ".." / "libexec" / "kestro-tv" / PLAYER_PROGRAM_NAME,
        exe_dir / ".." / "libexec" / PLAYER_PROGRAM_NAME}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::unique_ptr<ProcessEngine> ProcessEngine::create(PlayerProgram program,
                                                     std::vector<std::string> args) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program.path, ec) ||
      ::access(program.path.c_str(), X_OK) != 0) {
    throw std::runtime_error("the player program " + program.path.string() + " is missing");
  }
  std::unique_ptr<ProcessEngine> engine(new ProcessEngine(std::move(program), std::move(args)));
  // The sound of every player plays here, through libVLC's own output.
  engine->sound_ = SoundPlayer::create(engine->args_);
  // The first player serves the calls made before any channel starts (the audio check, the
  // volume); that it says hello shows that the program, its libVLC and its sandbox work here.
  std::unique_ptr<PlayerProcess> first = engine->spawn();
  if (!first) {
    throw std::runtime_error("cannot start the player program " + engine->program_.path.string() +
                             ": " + std::strerror(errno));
  }
  const Clock::time_point deadline = Clock::now() + FIRST_START_LIMIT;
  while (!first->ready && !first->gone && Clock::now() < deadline) {
    first->receive(std::nullopt, deadline);
  }
  if (!first->ready) {
    const std::string why = first->gone ? "ended before it was ready" : "did not get ready";
    engine->end(std::move(first));
    throw std::runtime_error("the player program " + engine->program_.path.string() + " " + why);
  }
  engine->current_ = std::move(first);
  return engine;
}

ProcessEngine::ProcessEngine(PlayerProgram program, std::vector<std::string> args)
    : program_(std::move(program)),
      args_(std::move(args)),
      reaper_(std::make_unique<PlayerReaper>()),
      frames_(std::make_unique<FrameWatcher>()),
      log_(std::make_unique<PlayerLogRelay>()) {}

ProcessEngine::~ProcessEngine() {
  frames_.reset();
  end(std::move(current_));
  end(std::move(spare_));
  reaper_.reset();
  sound_.reset();
}

std::unique_ptr<PlayerProcess> ProcessEngine::spawn() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  UniqueFd ours(pair[0]);
  const UniqueFd theirs(pair[1]);  // the player has its copy once spawned
  auto player = std::make_unique<PlayerProcess>();
  player->fd = std::move(ours);
  try {
    player->pictures = PlayerPictures::make();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return nullptr;
  }
  if (!lift(player->pictures->ring) || !lift(player->pictures->event)) return nullptr;
  // Its standard error: a pipe the relay reads, never our own (a terminal, perhaps).
  int log_pipe[2];
  if (::pipe2(log_pipe, O_CLOEXEC) != 0) return nullptr;
  handover::UniqueFd log_read(log_pipe[0]);
  handover::UniqueFd log_write(log_pipe[1]);
  if (!lift(log_write)) return nullptr;
  SoundHandOver sound;
  try {
    sound = make_sound_hand_over();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return nullptr;
  }
  player->sound = sound.source;
  if (!lift(sound.ring_fd) || !lift(sound.event_fd)) return nullptr;

  // The player's end becomes its CONTROL_FD, 3 (dup2 clears close-on-exec; pair[1] is never 3,
  // since pair[0] was taken first). Nothing else of ours reaches it but 0-2, and the player
  // closes anything else it inherits before its sandbox applies.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), handover::CONTROL_FD);
  posix_spawn_file_actions_adddup2(&actions, player->pictures->ring.get(), handover::VIDEO_RING_FD);
  posix_spawn_file_actions_adddup2(&actions, player->pictures->event.get(),
                                   handover::VIDEO_EVENT_FD);
  posix_spawn_file_actions_adddup2(&actions, sound.ring_fd.get(), handover::SOUND_RING_FD);
  posix_spawn_file_actions_adddup2(&actions, sound.event_fd.get(), handover::SOUND_EVENT_FD);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The window's standard output carries the program's own lines; a player has none to add.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_write.get(), 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A session of its own: no controlling terminal, and no signal of the window's terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_strings = {program_.path.string(), "--parent",
                                           std::to_string(::getpid()), "--"};
  argv_strings.insert(argv_strings.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = player_environment(environ, handover::SEALED);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  log_write.reset();
  if (rc != 0) {
    errno = rc;
    return nullptr;
  }
  player->pid = pid;
  reaper_->add(pid);
  log_->add(std::move(log_read));
  return player;
}

void ProcessEngine::end(std::unique_ptr<PlayerProcess> player) {
  if (!player) return;
  player->send(pp::message(pp::Type::end));
  const pid_t pid = player->pid;
  player.reset();  // closes our end: a player that missed the message reads the end of its input
  reaper_->end(pid, Clock::now() + END_LIMIT);
}

void ProcessEngine::send(const pp::Message& message) {
  if (current_) current_->send(message);
}

std::optional<pp::Message> ProcessEngine::ask(pp::Type question) {
  if (!current_) return std::nullopt;
  PlayerProcess& player = *current_;
  player.take_what_came();
  if (player.gone || player.stalled) return std::nullopt;
  if (!player.ready && Clock::now() - player.started >= START_LIMIT) return std::nullopt;
  const std::uint32_t id = player.next_id++;
  if (!player.send(pp::message(question, id))) return std::nullopt;
  auto answer = player.receive(id, Clock::now() + ANSWER_LIMIT);
  if (!answer && !player.gone) {
    player.stalled = true;
    player.stalled_since = Clock::now();
    player.unanswered = id;
    player.unanswered_question = question;
  }
  return answer;
}

int ProcessEngine::ask_number(pp::Type question, int none) {
  if (!current_) return none;
  PlayerProcess& player = *current_;
  player.take_what_came();
  int* last = player.last_answer(question);
  if (player.answers_from_hand_over()) return *last;
  if (const auto answer = ask(question)) return *last = answer->number;
  return player.only_slow() ? *last : none;
}

void ProcessEngine::set_media(const std::string& location,
                              const std::vector<std::string>& options) {
  // The player only decodes: it starts with the window's input setting; volume and mute are the
  // sound player's, here.
  PlayerSettings start = asked_;
  start.volume.reset();
  start.mute.reset();
  std::unique_ptr<PlayerProcess> next;
  if (current_ && !current_->has_media && !current_->gone) {
    next = std::move(current_);  // it never played (the first one): it takes this stream
  } else {
    end(std::move(current_));
  }

  // Anything but http(s) starts no player at all: the engine then answers as a stopped one, and
  // no player process is left.
  if (program_.check_scheme && !is_stream_location(location)) {
    end(std::move(next));
    end(std::move(spare_));
    frames_->watch(nullptr, ++channel_);
    sound_->play_from(nullptr);
    return;
  }
  // The spare has its sandbox and libVLC up already, so the stream is requested at once; one
  // that has died meanwhile is not given the channel.
  if (spare_) spare_->take_what_came();
  if (!next && spare_ && !spare_->gone && reaper_->alive(spare_->pid)) next = std::move(spare_);
  end(std::move(spare_));
  if (!next) next = spawn();
  if (next) {
    pp::Message media = pp::message(pp::Type::set_media);
    media.url = location;
    media.options = options;
    pp::put_settings(media, start);
    next->has_media = true;
    next->last_state = static_cast<int>(PlayerState::Opening);
    // Queued in the socket until the player reads it, once its sandbox and libVLC are up.
    next->send(media);
  }
  current_ = std::move(next);  // none when it could not start: as for any stream that fails
  // Black until the new player's first picture; nothing of the old one's is shown after.
  frames_->watch(current_ ? current_->pictures : nullptr, ++channel_);
  sound_->play_from(current_ ? current_->sound : nullptr);
  // The next channel's player, made ready while this one plays.
  spare_ = spawn();
}

void ProcessEngine::play() { send(pp::message(pp::Type::play)); }

void ProcessEngine::pause() { send(pp::message(pp::Type::pause)); }

void ProcessEngine::bind_window(std::uintptr_t native_window) {
  asked_.window = native_window;
  pp::Message bind = pp::message(pp::Type::bind_window);
  bind.window = native_window;
  send(bind);
}

void ProcessEngine::set_frame_sink(FrameSink* sink) { frames_->set_sink(sink); }

void ProcessEngine::set_input_enabled(bool enabled) {
  asked_.input = enabled;
  send(pp::message(pp::Type::set_input, 0, enabled ? 1 : 0));
}

PlayerState ProcessEngine::state() {
  const int state = ask_number(pp::Type::get_state, -1);
  if (state < 0 || state > static_cast<int>(PlayerState::Error)) return PlayerState::Stopped;
  return static_cast<PlayerState>(state);
}

EngineState ProcessEngine::playback_state() { return engine_state(state()); }

// The sound plays in this process: its volume, mute and devices are the sound player's, whatever
// the player process does.
int ProcessEngine::volume() { return sound_->volume(); }

void ProcessEngine::set_volume(int percent) { sound_->set_volume(percent); }

int ProcessEngine::mute() { return sound_->mute(); }

void ProcessEngine::set_mute(bool muted) { sound_->set_mute(muted); }

std::optional<std::vector<AudioDevice>> ProcessEngine::audio_devices() {
  return sound_->audio_devices();
}

std::optional<PlayerSettings> ProcessEngine::player_settings() {
  const auto answer = ask(pp::Type::get_settings);
  if (!answer || answer->type != pp::Type::settings) return std::nullopt;
  return pp::settings_of(*answer);
}

int ProcessEngine::player_pid() const {
  return current_ && reaper_->alive(current_->pid) ? current_->pid : -1;
}

std::size_t ProcessEngine::players_alive() const { return reaper_->count(); }

std::uint64_t ProcessEngine::sound_frames() const { return sound_->sound_frames(); }

}  // namespace kestro
