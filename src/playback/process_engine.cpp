#include "playback/process_engine.h"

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

// A player still not ready after this long is taken for one that does not answer.
constexpr std::chrono::seconds START_LIMIT{10};

// The session bus would let a player ask the session's services to start programs outside any
// sandbox; an address that cannot connect also keeps libdbus from launching a bus of its own.
constexpr const char* NO_BUS = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";

bool bus_variable(std::string_view entry) {
  for (std::string_view name :
       {"DBUS_SESSION_BUS_ADDRESS=", "DBUS_STARTER_ADDRESS=", "DBUS_STARTER_BUS_TYPE="}) {
    if (entry.substr(0, name.size()) == name) return true;
  }
  return false;
}

std::vector<std::string> player_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!bus_variable(*e)) env.emplace_back(*e);
  }
  env.emplace_back(NO_BUS);
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer stops the process's threads with ptrace, which the player's sandbox refuses; the
  // player ends with _exit anyway, so it has nothing to check.
  bool found = false;
  for (std::string& entry : env) {
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      entry += ":detect_leaks=0";
      found = true;
    }
  }
  if (!found) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
#endif
  return env;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  static_cast<void>(pid);
  return -1;
#endif
}

}  // namespace

// ---- the reaper: reaps every player, kills those asked to end that outlive END_LIMIT ----

// A thread of its own waits for the players' ends (pidfds, or a 20 ms poll on kernels without
// them), so the calling thread never waits for a process. Only this thread reaps and kills, so a
// pid is never signalled after it was reaped (when the kernel may have given it to another).
class ProcessEngine::Reaper {
 public:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      // Nobody is left to ask the rest to end: every player goes within END_LIMIT.
      for (Child& child : children_) {
        if (!child.kill_at) child.kill_at = Clock::now() + END_LIMIT;
      }
    }
    wake();
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  void add(pid_t pid) {
    {
      std::lock_guard lock(mutex_);
      children_.push_back({pid, open_pidfd(pid), std::nullopt, false});
    }
    wake();
  }
  void end(pid_t pid, Clock::time_point kill_at) {
    {
      std::lock_guard lock(mutex_);
      for (Child& child : children_) {
        if (child.pid == pid && !child.kill_at) child.kill_at = kill_at;
      }
    }
    wake();
  }
  bool alive(pid_t pid) const {
    std::lock_guard lock(mutex_);
    return std::any_of(children_.begin(), children_.end(),
                       [pid](const Child& c) { return c.pid == pid; });
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return children_.size();
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
    std::optional<Clock::time_point> kill_at;
    bool killed;
  };

  void wake() const {
    const std::uint64_t one = 1;
    if (wake_ >= 0) static_cast<void>(::write(wake_, &one, sizeof one));
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      int timeout = -1;
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        reap_and_kill();
        if (closing_ && children_.empty()) return;
        const Clock::time_point now = Clock::now();
        for (const Child& child : children_) {
          if (child.pidfd >= 0) {
            fds.push_back(pollfd{child.pidfd, POLLIN, 0});
          } else {
            timeout = timeout < 0 ? 20 : std::min(timeout, 20);
          }
          if (child.kill_at && !child.killed) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*child.kill_at - now).count();
            const int ms = static_cast<int>(std::max<decltype(left)>(left, 0));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
          }
        }
      }
      if (wake_ < 0) timeout = timeout < 0 ? 20 : std::min(timeout, 20);
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        static_cast<void>(::read(wake_, &count, sizeof count));
      }
    }
  }

  // Called with the mutex held.
  void reap_and_kill() {
    const Clock::time_point now = Clock::now();
    for (auto it = children_.begin(); it != children_.end();) {
      int status = 0;
      const pid_t r = ::waitpid(it->pid, &status, WNOHANG);
      if (r == it->pid || (r < 0 && errno == ECHILD)) {
        if (it->pidfd >= 0) ::close(it->pidfd);
        it = children_.erase(it);
        continue;
      }
      if (it->kill_at && !it->killed && now >= *it->kill_at) {
        ::kill(it->pid, SIGKILL);
        it->killed = true;
      }
      ++it;
    }
  }

  mutable std::mutex mutex_;
  std::vector<Child> children_;
  bool closing_ = false;
  int wake_;
  std::thread thread_;
};

// ---- one player process, as the window's side sees it ----

struct ProcessEngine::Player {
  pid_t pid = -1;
  int fd = -1;  // our end of the socket pair
  Clock::time_point started = Clock::now();
  bool ready = false;  // its hello has come
  bool gone = false;   // the socket is closed or broken: it has ended or is ending
  // A question went unanswered in time: until its answer comes, the player is not asked again.
  bool stalled = false;
  Clock::time_point stalled_since;
  std::uint32_t unanswered = 0;
  pp::Type unanswered_question = pp::Type::get_volume;
  std::uint32_t next_id = 1;
  bool has_media = false;
  // Its last answers; before it is ready, what it was handed to start with.
  int last_volume = -1;
  int last_mute = -1;
  int last_state = static_cast<int>(PlayerState::NothingSpecial);
  std::string buffer;  // one packet

  Player() = default;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player() {
    if (fd >= 0) ::close(fd);
  }

  bool answers_from_hand_over() const {
    return !ready && !gone && Clock::now() - started < START_LIMIT;
  }

  // Where the last answer to a question that is answered with a number is kept.
  int* last_answer(pp::Type question) {
    switch (question) {
      case pp::Type::get_volume:
        return &last_volume;
      case pp::Type::get_mute:
        return &last_mute;
      case pp::Type::get_state:
        return &last_state;
      default:
        return nullptr;
    }
  }

  // Slow, not gone: it has left a question unanswered for less than SILENCE_LIMIT.
  bool only_slow() const {
    return !gone && stalled && Clock::now() - stalled_since < SILENCE_LIMIT;
  }

  // Reads what the player has sent until `wanted` (an answer's id) comes, or without one until
  // its hello, or the deadline passes; a deadline of now only takes what is there. Hellos and late
  // answers are taken on the way.
  std::optional<pp::Message> receive(std::optional<std::uint32_t> wanted,
                                     Clock::time_point deadline) {
    if (buffer.empty()) buffer.resize(pp::MAX_MESSAGE + 1);
    while (!gone) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd pfd{fd, POLLIN, 0};
      const int polled = ::poll(&pfd, 1, static_cast<int>(std::max<long>(left.count(), 0)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return std::nullopt;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        gone = true;
        return std::nullopt;
      }
      if (n < 0) continue;
      if (static_cast<std::size_t>(n) > pp::MAX_MESSAGE) continue;  // too long: not a message
      const auto message = pp::decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (!message) continue;
      if (message->type == pp::Type::hello) {
        ready = ready || message->number == pid;
        if (!wanted && ready) return std::nullopt;  // what the first start waits for
        continue;
      }
      if (message->type != pp::Type::value && message->type != pp::Type::devices) continue;
      if (stalled && message->id == unanswered) {
        stalled = false;
        int* last = last_answer(unanswered_question);
        if (last != nullptr && message->type == pp::Type::value) *last = message->number;
      }
      if (wanted && message->id == *wanted) return message;
    }
    return std::nullopt;
  }

  void take_what_came() {
    const bool was_ready = ready;
    receive(std::nullopt, Clock::now());
    if (!was_ready && ready) receive(std::nullopt, Clock::now());  // what came after the hello
  }

  bool send(const pp::Message& message) {
    if (gone) return false;
    const std::string packet = pp::encode(message);
    if (packet.empty()) return false;
    const ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) gone = true;
    return n == static_cast<ssize_t>(packet.size());
  }
};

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
  // The first player serves the calls made before any channel starts (the audio check, the
  // volume); that it says hello shows that the program, its libVLC and its sandbox work here.
  std::unique_ptr<Player> first = engine->spawn();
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
    : program_(std::move(program)), args_(std::move(args)), reaper_(std::make_unique<Reaper>()) {}

ProcessEngine::~ProcessEngine() {
  end(std::move(current_));
  end(std::move(spare_));
  reaper_.reset();
}

std::unique_ptr<ProcessEngine::Player> ProcessEngine::spawn() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  auto player = std::make_unique<Player>();
  player->fd = pair[0];

  // The player's end becomes its descriptor 3 (dup2 clears close-on-exec; pair[1] is never 3,
  // since pair[0] was taken first). Nothing else of ours reaches it but 0-2, and the player
  // closes anything else it inherits before its sandbox applies.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The window's standard output carries the program's own lines; a player has none to add.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_strings = {program_.path.string(), "--parent",
                                           std::to_string(::getpid()), "--"};
  argv_strings.insert(argv_strings.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = player_environment();
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (rc != 0) {
    errno = rc;
    return nullptr;
  }
  player->pid = pid;
  reaper_->add(pid);
  return player;
}

void ProcessEngine::end(std::unique_ptr<Player> player) {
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
  Player& player = *current_;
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
  Player& player = *current_;
  player.take_what_came();
  int* last = player.last_answer(question);
  if (player.answers_from_hand_over()) return *last;
  if (const auto answer = ask(question)) return *last = answer->number;
  return player.only_slow() ? *last : none;
}

void ProcessEngine::set_media(const std::string& location,
                              const std::vector<std::string>& options) {
  // The new player starts where the newest stands; when that one cannot say (no audio output,
  // gone, not answering), what was last asked carries over.
  int volume_now = current_ ? volume() : -1;
  int mute_now = current_ ? mute() : -1;
  if (volume_now < 0 && volume_) volume_now = *volume_;
  if (mute_now < 0 && mute_) mute_now = *mute_ ? 1 : 0;
  std::unique_ptr<Player> next;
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
    return;
  }
  // The spare has its sandbox and libVLC up already, so the stream is requested at once; one
  // that has died meanwhile is not given the channel.
  if (spare_) spare_->take_what_came();
  if (!next && spare_ && !spare_->gone && reaper_->alive(spare_->pid)) next = std::move(spare_);
  end(std::move(spare_));
  if (!next) next = spawn();
  if (next) {
    next->has_media = true;
    next->last_volume = volume_now;
    next->last_mute = mute_now;
    next->last_state = static_cast<int>(PlayerState::Opening);
    pp::Message media = pp::message(pp::Type::set_media);
    media.url = location;
    media.options = options;
    media.volume = volume_now;
    media.mute = mute_now;
    media.window = window_ ? static_cast<std::uint64_t>(*window_) : 0;
    media.input = input_enabled_ ? (*input_enabled_ ? 1 : 0) : -1;
    // Queued in the socket until the player reads it, once its sandbox and libVLC are up.
    next->send(media);
  }
  current_ = std::move(next);  // none when it could not start: as for any stream that fails
  // The next channel's player, made ready while this one plays.
  spare_ = spawn();
}

void ProcessEngine::play() { send(pp::message(pp::Type::play)); }

void ProcessEngine::pause() { send(pp::message(pp::Type::pause)); }

void ProcessEngine::bind_window(std::uintptr_t native_window) {
  window_ = native_window;
  pp::Message bind = pp::message(pp::Type::bind_window);
  bind.window = native_window;
  send(bind);
}

void ProcessEngine::set_input_enabled(bool enabled) {
  input_enabled_ = enabled;
  send(pp::message(pp::Type::set_input, 0, enabled ? 1 : 0));
}

PlayerState ProcessEngine::state() {
  const int state = ask_number(pp::Type::get_state, -1);
  if (state < 0 || state > static_cast<int>(PlayerState::Error)) return PlayerState::Stopped;
  return static_cast<PlayerState>(state);
}

EngineState ProcessEngine::playback_state() { return engine_state(state()); }

int ProcessEngine::volume() { return ask_number(pp::Type::get_volume, -1); }

void ProcessEngine::set_volume(int percent) {
  volume_ = percent;
  if (!current_) return;
  // A player with an audio output takes it; one without keeps answering -1.
  if (!current_->ready || current_->last_volume >= 0) current_->last_volume = percent;
  send(pp::message(pp::Type::set_volume, 0, percent));
}

int ProcessEngine::mute() { return ask_number(pp::Type::get_mute, -1); }

void ProcessEngine::set_mute(bool muted) {
  mute_ = muted;
  if (!current_) return;
  if (!current_->ready || current_->last_mute >= 0) current_->last_mute = muted ? 1 : 0;
  send(pp::message(pp::Type::set_mute, 0, muted ? 1 : 0));
}

std::optional<std::vector<AudioDevice>> ProcessEngine::audio_devices() {
  const auto answer = ask(pp::Type::get_devices);
  if (!answer || answer->type != pp::Type::devices || !answer->devices) return std::nullopt;
  std::vector<AudioDevice> devices;
  for (auto& description : *answer->devices) devices.push_back(AudioDevice{std::move(description)});
  return devices;
}

int ProcessEngine::player_pid() const {
  return current_ && reaper_->alive(current_->pid) ? current_->pid : -1;
}

std::size_t ProcessEngine::players_alive() const { return reaper_->count(); }

}  // namespace kestro
