// The session bus as start-up finds it, on real sockets: a bus that answers is kept and connected
// on a worker, whatever its address spells; one that stays silent is hidden from the toolkit; one
// that is missing or hangs up is left as it is, since libdbus gives up on those at once.

#include "app/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_scheduler.h"
#include "support/test_support.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

std::string bus_variable() {
  const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return value != nullptr ? value : "";
}

// A listening unix socket at `path`; `hang_up` accepts each connection and closes it at once,
// otherwise connections wait in the backlog unanswered.
class StandInBus {
 public:
  StandInBus(const fs::path& path, bool hang_up) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    if (hang_up) {
      thread_ = std::thread([this] {
        for (;;) {
          const int conn = ::accept(fd_, nullptr, nullptr);
          if (conn < 0) return;  // shut down
          ::close(conn);
        }
      });
    }
  }
  ~StandInBus() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  StandInBus(const StandInBus&) = delete;
  StandInBus& operator=(const StandInBus&) = delete;

 private:
  int fd_;
  std::thread thread_;
};

class SessionBusTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QString::fromLatin1(BUS_CONNECTION_NAME));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  testing::TempDir temp_;
};

TEST_F(SessionBusTest, ABusThatAnswersIsKeptAndConnectedOnAWorker) {
  // An abstract socket, its name spelled with an escape in the address, as libdbus allows.
  const std::string name = "kestro-session-test-" + std::to_string(::getpid());
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  testing::Process daemon(
      {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/dbus-daemon", "--session",
       "--nofork", "--print-address=1", "--address=unix:abstract=" + name},
      std::vector<std::string>{}, testing::Stream::to_fd(out[1]));
  ::close(out[1]);
  const std::string printed = testing::read_line(out[0], std::chrono::seconds(10));
  ::close(out[0]);
  ASSERT_NE(printed.find("unix:abstract=" + name), std::string::npos) << printed;
  std::string escaped = "unix:abstract=" + name;
  escaped.replace(escaped.find('-'), 1, "%2d");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", escaped.c_str(), 1);

  const auto bus = SessionBus::start();
  EXPECT_TRUE(bus->settle_start_up());
  EXPECT_EQ(bus_variable(), escaped) << "a bus that answers is the toolkit's too";

  auto clock = std::make_shared<testing::ManualScheduler>();
  std::optional<std::string> connection;
  bus->connect(clock, [&](const std::string& c) { connection = c; });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        clock->advance(0);
        return connection.has_value();
      },
      10000))
      << "the connection never reached the ui thread";
  const QDBusConnection connected(QString::fromStdString(*connection));
  EXPECT_TRUE(connected.isConnected());
  EXPECT_FALSE(connected.baseService().isEmpty()) << "registered on the bus";
}

TEST_F(SessionBusTest, OnlyASilentBusIsHiddenFromTheToolkit) {
  struct Case {
    const char* what;
    std::optional<bool> hang_up;  // none: nothing listens there
    bool hidden;
  };
  for (const Case& c : {Case{"missing", std::nullopt, false}, Case{"hanging up", true, false},
                        Case{"silent", false, true}}) {
    SCOPED_TRACE(c.what);
    const fs::path path = temp_.path() / (std::string(c.what) + ".bus");
    std::optional<StandInBus> stand_in;
    if (c.hang_up) stand_in.emplace(path, *c.hang_up);
    const std::string address = "unix:path=" + path.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const auto bus = SessionBus::start();
    EXPECT_FALSE(bus->settle_start_up());
    EXPECT_EQ(bus_variable() != address, c.hidden) << bus_variable();
    if (c.hidden) {
      // What the toolkit is left with fails at once.
      const QDBusConnection toolkit = QDBusConnection::connectToBus(
          QString::fromStdString(bus_variable()), QStringLiteral("toolkit"));
      EXPECT_FALSE(toolkit.isConnected());
      QDBusConnection::disconnectFromBus(QStringLiteral("toolkit"));
    }
  }
}

}  // namespace
}  // namespace kestro
