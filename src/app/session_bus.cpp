#include "app/session_bus.h"

#include <QDBusConnection>
#include <QString>
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace kestro {

namespace {

// What the toolkit is shown in place of a bus that has not answered: a socket that is not there,
// which libdbus gives up on at once (an address that is set keeps it from launching a bus).
constexpr const char* HIDDEN_BUS = "unix:path=/nonexistent";

enum class Outcome {
  pending,   // asked, no answer yet
  answered,  // the bus said something: it works, or will
  refused,   // nothing there, or it hung up: libdbus fails at once too
  unknown,   // an address this probe cannot ask (not a unix socket): connect as is
  none,      // no address at all: no bus
};

struct UnixSocket {
  std::string name;
  bool abstract = false;
};

// %XY escapes, as D-Bus addresses write bytes outside their plain set.
std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const std::string hex(value.substr(i + 1, 2));
      char* end = nullptr;
      const long byte = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out.push_back(static_cast<char>(byte));
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

// The socket of the first entry of a D-Bus address list ("unix:path=...;tcp:..."), which is the
// one libdbus tries first; nullopt when that entry is not a unix socket with a path or an
// abstract name.
std::optional<UnixSocket> first_unix_socket(std::string_view addresses) {
  const std::string_view entry = addresses.substr(0, addresses.find(';'));
  constexpr std::string_view UNIX = "unix:";
  if (entry.substr(0, UNIX.size()) != UNIX) return std::nullopt;
  std::string_view params = entry.substr(UNIX.size());
  while (!params.empty()) {
    const std::string_view param = params.substr(0, params.find(','));
    params.remove_prefix(std::min(params.size(), param.size() + 1));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = param.substr(0, eq);
    if (key == "path" || key == "abstract") {
      return UnixSocket{unescape(param.substr(eq + 1)), key == "abstract"};
    }
  }
  return std::nullopt;
}

class BusProbe final : public SessionBus, public std::enable_shared_from_this<BusProbe> {
 public:
  BusProbe() : started_(std::chrono::steady_clock::now()) {
    if (const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS"); set != nullptr && *set != 0) {
      address_ = set;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
               runtime != nullptr && *runtime != 0) {
      // Where libdbus looks when the variable is not set.
      const std::string path = std::string(runtime) + "/bus";
#ifdef __linux__
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) address_ = "unix:path=" + path;
#endif
    }
  }

  void begin() {
    if (address_.empty()) {
      finish(Outcome::none);
      return;
    }
    const std::optional<UnixSocket> socket = first_unix_socket(address_);
#ifdef __linux__
    if (!socket) {
      finish(Outcome::unknown);
      return;
    }
    std::thread([self = shared_from_this(), socket = *socket] { self->ask(socket); }).detach();
#else
    static_cast<void>(socket);
    finish(Outcome::unknown);
#endif
  }

  bool settle_start_up() override {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, started_ + BUS_ANSWER_LIMIT,
                        [this] { return outcome_ != Outcome::pending; });
    if (outcome_ == Outcome::pending) ::setenv("DBUS_SESSION_BUS_ADDRESS", HIDDEN_BUS, 1);
    return outcome_ == Outcome::answered;
  }

  void connect(std::shared_ptr<Scheduler> scheduler,
               std::function<void(const std::string&)> connected) override {
    std::thread([self = shared_from_this(), scheduler = std::move(scheduler),
                 connected = std::move(connected)] {
      Outcome outcome;
      {
        std::unique_lock lock(self->mutex_);
        self->changed_.wait(lock, [&self] { return self->outcome_ != Outcome::pending; });
        outcome = self->outcome_;
      }
      if (outcome != Outcome::answered && outcome != Outcome::unknown) return;
      // Blocks this worker (and Qt's own bus thread) only; the bus has shown that it answers.
      const QString name = QString::fromLatin1(BUS_CONNECTION_NAME);
      const QDBusConnection bus =
          QDBusConnection::connectToBus(QString::fromStdString(self->address_), name);
      if (!bus.isConnected()) return;
      scheduler->post(0, [connected] { connected(BUS_CONNECTION_NAME); });
    }).detach();
  }

 private:
#ifdef __linux__
  // One line of the authentication is enough to tell a bus that answers: a bare AUTH is answered
  // with the mechanisms it offers (REJECTED ...), and nothing is logged in.
  void ask(const UnixSocket& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      finish(Outcome::refused);
      return;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::size_t offset = socket.abstract ? 1 : 0;
    if (socket.name.size() + offset >= sizeof sa.sun_path) {
      ::close(fd);
      finish(Outcome::refused);
      return;
    }
    std::memcpy(sa.sun_path + offset, socket.name.data(), socket.name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               socket.name.size() + (socket.abstract ? 0 : 1));
    static constexpr char AUTH[] = "\0AUTH\r\n";
    Outcome outcome = Outcome::refused;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) == 0 &&
        ::send(fd, AUTH, sizeof AUTH - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof AUTH - 1)) {
      pollfd pfd{fd, POLLIN, 0};
      int ready = 0;
      do {
        ready = ::poll(&pfd, 1, -1);  // however late: a slow bus is used once it answers
      } while (ready < 0 && errno == EINTR);
      char byte = 0;
      if (ready > 0 && ::recv(fd, &byte, 1, 0) == 1) outcome = Outcome::answered;
    }
    ::close(fd);
    finish(outcome);
  }
#endif

  void finish(Outcome outcome) {
    {
      std::lock_guard lock(mutex_);
      outcome_ = outcome;
    }
    changed_.notify_all();
  }

  const std::chrono::steady_clock::time_point started_;
  std::string address_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Outcome outcome_ = Outcome::pending;
};

}  // namespace

std::shared_ptr<SessionBus> SessionBus::start() {
  auto probe = std::make_shared<BusProbe>();
  probe->begin();
  return probe;
}

}  // namespace kestro
