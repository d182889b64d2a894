// kestro-playlist-full: every listing of kestro-playlist, with the charset detection, the search
// and the download (on other systems than Linux, kestro-playlist itself).

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/decode.h"
#include "catalogue/download/download.h"
#include "catalogue/m3u/m3u.h"
#include "cli/listing.h"
#ifndef _WIN32
#include "core/unique_fd.h"  // POSIX only, as the reading below
#endif

namespace {

using kestro::cli::too_large;

#ifndef _WIN32
// Backs a large buffer by 2 MiB pages where the system allows it: with small pages the page faults
// of a large playlist were most of the time of its listing (docs/benchmarks.md, Notes behind the
// code).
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
  const kestro::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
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
      const ssize_t n = ::read(fd.get(), into, full ? sizeof probe : bytes->size() - used);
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

}  // namespace

int main(int argc, char** argv) {
  kestro::cli::Arguments args;
  if (const std::optional<int> done = kestro::cli::parse_arguments(argc, argv, &args)) return *done;

  // An absent filter and an empty one both keep every channel, as the player's empty search does;
  // only a filter needs the lowered names.
  const std::string filter = args.filter.value_or("");
  std::string text;
  if (kestro::cli::is_url(args.source)) {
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
    // Within the player's cap on the text, failing as its load fails.
    if (!kestro::decode_download(&download)) {
      std::fprintf(stderr, "kestro-playlist: download of %s failed: %s\n", args.source.c_str(),
                   download.error.c_str());
      return 1;
    }
    text = std::move(download.body);
  } else {
    std::string error;
    if (!read_file(args.source, kestro::cli::MAX_FILE, &text, &error)) {
      return kestro::cli::read_error(args.source, error);
    }
    // A file's text has the same cap as a download's.
    const std::size_t max_text = kestro::DownloadOptions{}.max_text;
    std::optional<std::string> decoded =
        kestro::decode_owned_body_within(std::move(text), "", max_text);
    if (!decoded) {
      return kestro::cli::read_error(args.source,
                                     "decoded text " + too_large(max_text) + ", or out of memory");
    }
    text = std::move(*decoded);
  }
  kestro::cli::Output output(args.options, text);
  if (filter.empty()) {
    kestro::for_each_channel(text, &kestro::cli::Output::add_to, &output);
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
  output.finish();
}
