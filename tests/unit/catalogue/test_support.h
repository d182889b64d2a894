#pragma once
// Helpers for the catalogue tests: the test playlists and the local playlist server
// (tests/support/http_server.py); the rest comes from support/test_support.h.

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kestro::testing {

inline std::string test_data(const std::string& name) {
  return std::string(KESTRO_TEST_DATA) + "/catalogue/" + name;
}

// tests/support/http_server.py on 127.0.0.1, on a free port, for the lifetime of the object.
class PlaylistServer : public ServerProcess {
 public:
  struct Tls {
    std::string cert;
    std::string key;
  };

  explicit PlaylistServer(const std::string& root, const Tls* tls = nullptr)
      : ServerProcess(arguments(root, tls), tls ? "https" : "http") {}

 private:
  static std::vector<std::string> arguments(const std::string& root, const Tls* tls) {
    std::vector<std::string> args = {
        KESTRO_PYTHON, KESTRO_TEST_SUPPORT "/http_server.py", "--port", "0", "--root", root};
    if (tls != nullptr) args.insert(args.end(), {"--cert", tls->cert, "--key", tls->key});
    return args;
  }
};

}  // namespace kestro::testing
