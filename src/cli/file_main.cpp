// kestro-playlist on Linux: lists a regular file in UTF-8 without a filter, the common case, by
// itself, and hands everything else to kestro-playlist-full.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/m3u/m3u.h"
#include "catalogue/m3u/utf8.h"
#include "cli/listing.h"
#include "core/unique_fd.h"

namespace {

char g_cut_short[512];  // what to say when the mapped file is cut short, made before mapping it
std::size_t g_cut_short_length = 0;

// The pages of a mapped file cut short by somebody else fault: fail as a read error would.
void on_bus_error(int /*signal*/) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, g_cut_short, g_cut_short_length);
  ::_exit(1);
}

// Maps a regular file whole: its pages are the page cache's own, so nothing is copied or zeroed
// (the cost of a copy: docs/benchmarks.md, Notes behind the code). The mapping lasts until the
// process ends. False, with nothing said, when `path` is not a regular file; otherwise `error`
// tells why there is no text.
bool map_file(const std::string& path, std::size_t limit, std::string_view* text,
              std::string* error) {
  const kestro::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > limit) {
    *error = kestro::cli::too_large(limit);
    return true;
  }
  if (size == 0) {
    *text = {};
    return true;
  }
  const int length =
      std::snprintf(g_cut_short, sizeof g_cut_short,
                    "kestro-playlist: cannot read %s: it was cut short\n", path.c_str());
  g_cut_short_length =
      std::min(sizeof g_cut_short - 1, static_cast<std::size_t>(std::max(length, 0)));
  struct sigaction action {};
  action.sa_handler = on_bus_error;
  ::sigaction(SIGBUS, &action, nullptr);
  void* const data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (data == MAP_FAILED) {
    *error = std::strerror(errno);
    return true;
  }
  *text = std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
  return true;
}

// The helper folder of an installation, from bin/ (cmake/install_dirs.cmake).
#ifndef KESTRO_HELPERDIR_FROM_BIN
#define KESTRO_HELPERDIR_FROM_BIN "../libexec/kestro-tv"
#endif

// True when `path` is an executable regular file (links followed): a folder of that name, say, is
// no program and must not hide the next place.
bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs kestro-playlist-full in this process's place, with the same arguments: from beside this
// program (the build tree), from the helper folder of an installation, or from ../libexec (the
// portable package). Returns only on failure.
int hand_over(char** argv, const std::string& source) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
  dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/') + 1);
  const std::string helper = "kestro-playlist-full";
  std::string path;
  for (const std::string& candidate :
       {dir + helper, dir + KESTRO_HELPERDIR_FROM_BIN "/" + helper, dir + "../libexec/" + helper}) {
    path = candidate;
    if (is_program(path)) break;
  }
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "kestro-playlist: cannot read %s: %s: %s\n", source.c_str(), path.c_str(),
               std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  kestro::cli::Arguments args;
  if (const std::optional<int> done = kestro::cli::parse_arguments(argc, argv, &args)) return *done;

  std::string_view text;
  std::string error;
  if (kestro::cli::is_url(args.source) || !args.filter.value_or("").empty() ||
      !map_file(args.source, kestro::cli::MAX_FILE, &text, &error)) {
    return hand_over(argv, args.source);
  }
  if (!error.empty()) return kestro::cli::read_error(args.source, error);
  // The decoder's own reading of a body of no declared charset; a body in another encoding is
  // read again, by the program that detects it.
  const std::optional<std::string_view> utf8 = kestro::undeclared_utf8_text(text);
  if (!utf8) return hand_over(argv, args.source);
  kestro::cli::Output output(args.options, *utf8);
  kestro::for_each_channel(*utf8, &kestro::cli::Output::add_to, &output);
  output.finish();
}
