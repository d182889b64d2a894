// kestro-playlist: prints the channels of a playlist file or URL exactly as the player reads them.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/decode.h"
#include "catalogue/download.h"
#include "catalogue/m3u.h"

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

bool read_file(const std::string& path, std::string* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "read error";
    return false;
  }
  return true;
}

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
    kestro::DownloadResult download = kestro::http_get(args.source);
    if (!download.ok) {
      std::fprintf(stderr, "kestro-playlist: download of %s failed: %s\n", args.source.c_str(),
                   download.error.c_str());
      return 1;
    }
    text = kestro::decode_owned_body(std::move(download.body), download.content_type);
  } else {
    std::string bytes;
    std::string error;
    if (!read_file(args.source, &bytes, &error)) {
      std::fprintf(stderr, "kestro-playlist: cannot read %s: %s\n", args.source.c_str(),
                   error.c_str());
      return 1;
    }
    text = kestro::decode_owned_body(std::move(bytes), "");
  }

  // The text becomes the list's buffer, as in the player.
  kestro::ChannelList list;
  try {
    list = kestro::parse_channel_list(std::move(text));
    kestro::lower_names(list);
  } catch (const std::exception& e) {  // a text of 4 GiB or more, or no memory for it
    std::fprintf(stderr, "kestro-playlist: cannot read the playlist of %s: %s\n",
                 args.source.c_str(), e.what());
    return 1;
  }
  // An absent filter and an empty one both keep every channel, as the player's empty search does.
  const std::vector<std::uint32_t> shown = kestro::filter_channels(list, args.filter.value_or(""));

  std::string out;
  for (const std::uint32_t i : shown) {
    const kestro::ChannelRef channel = list.at(i);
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
  return 0;
}
