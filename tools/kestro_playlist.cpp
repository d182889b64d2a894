// kestro-playlist: prints the channels of a playlist file or URL exactly as the player reads them.

#ifndef _WIN32
#include <fcntl.h>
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
#include "catalogue/decode.h"
#include "catalogue/download.h"
#include "catalogue/m3u.h"

// Built twice on Linux: kestro-playlist reads files and hands a URL to kestro-playlist-download
// (the same program with the download code), so that reading a file never loads libcurl and the
// dozens of libraries behind it.
#ifndef KESTRO_PLAYLIST_DOWNLOADS
#define KESTRO_PLAYLIST_DOWNLOADS 1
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
// Backs a large buffer by 2 MiB pages where the system allows it: reading a playlist of a million
// records into 4 KiB pages took some 30,000 page faults, most of the time of its listing.
void allow_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HUGE_PAGE - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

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
  const std::string too_large = "larger than " + std::to_string(limit >> 20) + " MiB";
  if (regular && static_cast<std::uintmax_t>(st.st_size) > limit) {
    *error = too_large;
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
          *error = too_large;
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
        *error = "larger than " + std::to_string(limit >> 20) + " MiB";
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

#if !KESTRO_PLAYLIST_DOWNLOADS
// Runs kestro-playlist-download in this process's place, with the same arguments: from beside this
// program (the build tree) or from ../libexec (an installation). Returns only on failure.
int hand_over_url(char** argv, const std::string& url) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
  dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/') + 1);
  const std::string helper = "kestro-playlist-download";
  std::string path = dir + helper;
  if (::access(path.c_str(), X_OK) != 0) path = dir + "../libexec/" + helper;
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "kestro-playlist: cannot download %s: %s: %s\n", url.c_str(), path.c_str(),
               std::strerror(errno));
  return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (const int status = parse_arguments(argc, argv, &args); status != 0) return status;
  if (args.help) {
    std::fwrite(USAGE.data(), 1, USAGE.size(), stdout);
    return 0;
  }

  std::string text;
  if (is_url(args.source)) {
#if KESTRO_PLAYLIST_DOWNLOADS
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
#else
    return hand_over_url(argv, args.source);
#endif
  } else {
    std::string bytes;
    std::string error;
    if (!read_file(args.source, kestro::DownloadOptions{}.max_body, &bytes, &error)) {
      std::fprintf(stderr, "kestro-playlist: cannot read %s: %s\n", args.source.c_str(),
                   error.c_str());
      return 1;
    }
    text = kestro::decode_owned_body(std::move(bytes), "");
  }

  // An absent filter and an empty one both keep every channel, as the player's empty search does;
  // only a filter needs the lowered names.
  const std::string filter = args.filter.value_or("");
  // The text becomes the list's buffer, as in the player.
  kestro::ChannelList list;
  std::vector<std::uint32_t> shown;
  try {
    list = kestro::parse_channel_list(std::move(text));
    if (!filter.empty()) {
      kestro::lower_names(list);
      shown = kestro::filter_channels(list, filter);
    }
  } catch (const std::exception& e) {  // a text of 4 GiB or more, or no memory for it
    std::fprintf(stderr, "kestro-playlist: cannot read the playlist of %s: %s\n",
                 args.source.c_str(), e.what());
    return 1;
  }
  const std::size_t count = filter.empty() ? list.size() : shown.size();

  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    const kestro::ChannelRef channel = list.at(filter.empty() ? k : shown[k]);
    out += channel.name;
    out += '\t';
    out += channel.url;
    if (args.options) {
      out += '\t';
      out += channel.user_agent;
      out += '\t';
      out += channel.referrer;
    }
    out += '\n';
    if (out.size() >= (1u << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "kestro-playlist: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  // Everything is written: the list's buffers go with the process, which is faster than freeing
  // them one by one (a tenth of the time for a million records).
  std::_Exit(0);
}
