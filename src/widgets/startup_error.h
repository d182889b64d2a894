#pragma once
// Start-up cannot go on (an image is missing); main() reports it and exits non-zero.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestro {

struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline StartupError unreadable_image(const std::filesystem::path& path) {
  return StartupError("cannot open the image \"" + path.string() +
                      "\" (missing or not a readable PNG file)");
}

}  // namespace kestro
