// kestro-playlist: prints the channels of a playlist file or URL exactly as the player reads them.

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/download.h"  // DownloadOptions only: the limit a file shares
#include "catalogue/m3u.h"
#include "catalogue/utf8.h"

// Built twice on Linux. kestro-playlist reads UTF-8 files, the common case, with neither ICU nor
// libcurl loaded, and hands everything else (a URL, a --filter, a file in another encoding, a
// pipe) to kestro-playlist-full, the same program with the charset detection, the search and the
// download: loading those libraries was most of the time of a file's listing.
#ifndef KESTRO_PLAYLIST_FULL
#define KESTRO_PLAYLIST_FULL 1
#endif

#if KESTRO_PLAYLIST_FULL
#include "catalogue/decode.h"
#endif

namespace {

constexpr std::string_view USAGE =
    "Usage: kestro-playlist [--filter TEXT] [--options] FILE-or-URL\n"
    "\n"
    "Prints the channels of an M3U playlist, one a line as NAME<TAB>URL, in playlist order,\n"
    "read exactly as KESTRO TV reads them.\n"
    "\n"
    "  FILE-or-URL     a local file (its encoding is detected), or an http:// or https:// URL\n"
    "                  (downloaded and decoded as the player does)\n"
    "  --filter TEXT   only channels whose name contains TEXT, ignoring case (the player's "
    "search)\n"
    "  --options       two more columns: the stream's user agent and referrer (empty when none)\n"
    "  --help          this text\n"
    "\n"
    "A server's answer other than 2xx is still read as the player reads it, and its status is\n"
    "printed on standard error. A file, like a download, may hold at most 256 MiB.\n"
    "\n"
    "Exit status: 0 on success (also for a playlist without channels), 1 when the file cannot be\n"
    "read, the download fails or the arguments are wrong.\n";

// A file may hold as much as a download.
const std::size_t MAX_FILE = kestro::DownloadOptions{}.max_body;

std::string too_large(std::size_t limit) {
  return "larger than " + std::to_string(limit >> 20) + " MiB";
}

struct Arguments {
  std::optional<std::string> filter;
  bool options = false;
  bool help = false;
  std::string source;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "kestro-playlist: %s\nTry 'kestro-playlist --help'.\n", message.c_str());
  return 1;
}

bool is_url(std::string_view s) {
  return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

// Returns 0 when parsed, otherwise the exit status.
int parse_arguments(int argc, char** argv, Arguments* args) {
  bool positional_only = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (positional_only || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.emplace_back(arg);
    } else if (arg == "--") {
      positional_only = true;
    } else if (arg == "--help" || arg == "-h") {
      args->help = true;
    } else if (arg == "--options") {
      args->options = true;
    } else if (arg == "--filter") {
      if (i + 1 >= argc) return usage_error("--filter needs a TEXT");
      args->filter = argv[++i];
    } else if (arg.rfind("--filter=", 0) == 0) {
      args->filter = std::string(arg.substr(9));
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  if (args->help) return 0;
  if (positional.empty()) return usage_error("no FILE or URL given");
  if (positional.size() > 1) return usage_error("more than one FILE or URL given");
  args->source = positional.front();
  return 0;
}

#ifndef _WIN32
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};
#endif

#if KESTRO_PLAYLIST_FULL
#ifndef _WIN32
// Backs a large buffer by 2 MiB pages where the system allows it: reading a playlist of a million
// records into 4 KiB pages took some 30,000 page faults, most of the time of its listing.
void allow_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HUGE_PAGE - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Reads the whole file into `bytes`: a regular file in one read of its size, anything else (a pipe,
// a device) in growing steps. More than `limit` bytes is a failure, as for a download, so that
// /dev/zero or a runaway pipe cannot exhaust memory.
bool read_file(const std::string& path, std::size_t limit, std::string* bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  const FileCloser closer{fd};
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<std::uintmax_t>(st.st_size) > limit) {
    *error = too_large(limit);
    return false;
  }
  try {
    if (regular) {
      bytes->reserve(static_cast<std::size_t>(st.st_size));
      allow_huge_pages(bytes->data(), bytes->capacity());
      bytes->resize(static_cast<std::size_t>(st.st_size));
    }
    std::size_t used = 0;
    char probe[1 << 16];  // whether a full buffer was the end, without growing it
    for (;;) {
      const bool full = used == bytes->size();
      char* const into = full ? probe : bytes->data() + used;
      const ssize_t n = ::read(fd, into, full ? sizeof probe : bytes->size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        *error = std::strerror(errno);
        return false;
      }
      if (n == 0) break;
      const auto got = static_cast<std::size_t>(n);
      if (full) {
        if (got > limit - used) {
          *error = too_large(limit);
          return false;
        }
        bytes->resize(std::min(limit, std::max(2 * used, used + got)));
        std::memcpy(bytes->data() + used, probe, got);
      }
      used += got;
    }
    bytes->resize(used);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
  return true;
}

#else
// Windows: the C streams, in steps, with the same cap.
bool read_file(const std::string& path, std::size_t limit, std::string* bytes, std::string* error) {
  std::FILE* const file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  try {
    char step[1 << 16];
    for (;;) {
      const std::size_t got = std::fread(step, 1, sizeof step, file);
      if (got > limit - bytes->size()) {
        *error = too_large(limit);
        return false;
      }
      bytes->append(step, got);
      if (got < sizeof step) break;
    }
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
  if (std::ferror(file) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}
#endif
#endif  // KESTRO_PLAYLIST_FULL

#if !KESTRO_PLAYLIST_FULL
char g_cut_short[512];  // what to say when the mapped file is cut short, made before mapping it
std::size_t g_cut_short_length = 0;

// The pages of a mapped file cut short by somebody else fault: fail as a read error would.
void on_bus_error(int /*signal*/) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, g_cut_short, g_cut_short_length);
  ::_exit(1);
}

// Maps a regular file whole: its pages are the page cache's own, so nothing is copied or zeroed
// (copying all-streams.m3u into memory took a quarter of its listing). The mapping lasts until the
// process ends. False, with nothing said, when `path` is not a regular file; otherwise `error`
// tells why there is no text.
bool map_file(const std::string& path, std::size_t limit, std::string_view* text,
              std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const FileCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > limit) {
    *error = too_large(limit);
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
  void* const data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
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
    if (::access(path.c_str(), X_OK) == 0) break;
  }
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "kestro-playlist: cannot read %s: %s: %s\n", source.c_str(), path.c_str(),
               std::strerror(errno));
  return 1;
}
#endif

// The listing, NAME<TAB>URL (and the two header columns with --options) a line, written in steps.
class Output {
 public:
  explicit Output(bool options) : options_(options) { buffer_.reserve(2 * STEP); }

  // A ChannelSink.
  static void add_to(void* output, const kestro::ChannelRef& channel) {
    static_cast<Output*>(output)->add(channel);
  }

  void add(const kestro::ChannelRef& channel) {
    buffer_ += channel.name;
    buffer_ += '\t';
    buffer_ += channel.url;
    if (options_) {
      buffer_ += '\t';
      buffer_ += channel.user_agent;
      buffer_ += '\t';
      buffer_ += channel.referrer;
    }
    buffer_ += '\n';
    if (buffer_.size() >= STEP) {
      std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
      buffer_.clear();
    }
  }

  // Writes the rest; false when the output could not be written.
  bool finish() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    return std::fflush(stdout) == 0;
  }

 private:
  static constexpr std::size_t STEP = 1u << 16;
  bool options_;
  std::string buffer_;
};

int read_error(const std::string& source, const std::string& error) {
  std::fprintf(stderr, "kestro-playlist: cannot read %s: %s\n", source.c_str(), error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (const int status = parse_arguments(argc, argv, &args); status != 0) return status;
  if (args.help) {
    std::fwrite(USAGE.data(), 1, USAGE.size(), stdout);
    return 0;
  }

  // An absent filter and an empty one both keep every channel, as the player's empty search does;
  // only a filter needs the lowered names.
  const std::string filter = args.filter.value_or("");
  Output output(args.options);
#if KESTRO_PLAYLIST_FULL
  std::string text;
  if (is_url(args.source)) {
    kestro::DownloadResult download = kestro::http_get(args.source);
    if (!download.ok) {
      std::fprintf(stderr, "kestro-playlist: download of %s failed: %s\n", args.source.c_str(),
                   download.error.c_str());
      return 1;
    }
    // The player reads an error page like a playlist; so does this, but says so.
    if (download.status < 200 || download.status > 299) {
      std::fprintf(stderr, "kestro-playlist: %s answered with HTTP status %ld\n",
                   args.source.c_str(), download.status);
    }
    text = kestro::decode_owned_body(std::move(download.body), download.content_type);
  } else {
    std::string error;
    if (!read_file(args.source, MAX_FILE, &text, &error)) return read_error(args.source, error);
    text = kestro::decode_owned_body(std::move(text), "");
  }
  if (filter.empty()) {
    kestro::for_each_channel(text, &Output::add_to, &output);
  } else {
    // The text becomes the list's buffer, as in the player.
    kestro::ChannelList list;
    std::vector<std::uint32_t> shown;
    try {
      list = kestro::parse_channel_list(std::move(text));
      kestro::lower_names(list);
      shown = kestro::filter_channels(list, filter);
    } catch (const std::exception& e) {  // a text of 4 GiB or more, or no memory for it
      std::fprintf(stderr, "kestro-playlist: cannot read the playlist of %s: %s\n",
                   args.source.c_str(), e.what());
      return 1;
    }
    for (const std::uint32_t k : shown) output.add(list.at(k));
  }
#else
  // This program reads a regular file in UTF-8 without a filter; the full one does the rest.
  std::string_view text;
  std::string error;
  if (is_url(args.source) || !filter.empty() || !map_file(args.source, MAX_FILE, &text, &error)) {
    return hand_over(argv, args.source);
  }
  if (!error.empty()) return read_error(args.source, error);
  // What the decoding does with a UTF-8 body of no declared charset; a body in another encoding is
  // read again, by the program that detects it.
  if (!kestro::is_valid_utf8(text)) return hand_over(argv, args.source);
  text.remove_prefix(kestro::byte_order_mark_size(text));
  kestro::for_each_channel(text, &Output::add_to, &output);
#endif

  if (!output.finish()) {
    std::fprintf(stderr, "kestro-playlist: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  // Everything is written: the buffers go with the process, which is faster than freeing them one
  // by one (a tenth of the time for a million records).
  std::_Exit(0);
}
