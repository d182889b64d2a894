#pragma once
// Start-up cannot go on (an image is missing, unreadable or too large); main() reports it on
// standard error and exits non-zero.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestro {

struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `too_large` says why, when the picture is there but larger than the reader takes.
inline StartupError unreadable_image(const std::filesystem::path& path,
                                     const std::string& too_large = {}) {
  return StartupError("cannot open the image \"" + path.string() + "\" (" +
                      (too_large.empty() ? "missing or not a readable PNG file" : too_large) + ")");
}

}  // namespace kestro
