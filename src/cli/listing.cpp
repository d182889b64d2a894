#include "cli/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalogue/download/download.h"  // DownloadOptions only: the limit a file shares

namespace kestro::cli {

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
    "printed on standard error. A file, like a download, may hold at most 256 MiB, and its\n"
    "text at most 512 MiB once decoded, as in the player.\n"
    "\n"
    "A TAB, CR, LF or backslash inside a name, URL or option is printed as \\t, \\r, \\n or \\\\,\n"
    "so that every line is one channel and every TAB separates two columns.\n"
    "\n"
    "Exit status: 0 on success (also for a playlist without channels), 1 when the file cannot be\n"
    "read, the download fails or the arguments are wrong.\n";

// Appends `field` with TAB, CR, LF and the backslash written as \t, \r, \n and \\, so that no
// field can make a column or a line of its own: a name holding a TAB would otherwise print a
// URL of its choosing in the second column.
void append_escaped(std::string& out, std::string_view field) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    const char letter = c == '\t' ? 't' : c == '\r' ? 'r' : c == '\n' ? 'n' : c == '\\' ? '\\' : 0;
    if (letter == 0) continue;
    out.append(field.data() + written, i - written);
    out += '\\';
    out += letter;
    written = i + 1;
  }
  out.append(field.data() + written, field.size() - written);
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "kestro-playlist: %s\nTry 'kestro-playlist --help'.\n", message.c_str());
  return 1;
}

}  // namespace

const std::size_t MAX_FILE = DownloadOptions{}.max_body;

std::optional<int> parse_arguments(int argc, char** argv, Arguments* args) {
  bool help = false;
  bool positional_only = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (positional_only || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.emplace_back(arg);
    } else if (arg == "--") {
      positional_only = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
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
  if (help) {
    std::fwrite(USAGE.data(), 1, USAGE.size(), stdout);
    return 0;
  }
  if (positional.empty()) return usage_error("no FILE or URL given");
  if (positional.size() > 1) return usage_error("more than one FILE or URL given");
  args->source = positional.front();
  return std::nullopt;
}

bool is_url(std::string_view source) {
  return source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
}

std::string too_large(std::size_t limit) {
  return "larger than " + std::to_string(limit >> 20) + " MiB";
}

int read_error(const std::string& source, const std::string& error) {
  std::fprintf(stderr, "kestro-playlist: cannot read %s: %s\n", source.c_str(), error.c_str());
  return 1;
}

Output::Output(bool options, std::string_view text)
    : options_(options),
      // Only CR and LF end a line of the playlist, so no field holds one: the text tells whether
      // any field can need an escape. Real playlists have neither a TAB nor a backslash, and then
      // the fields are copied as they are (looking at each of them cost a third of the listing).
      escape_(text.find('\t') != std::string_view::npos ||
              text.find('\\') != std::string_view::npos) {
  buffer_.reserve(2 * STEP);
}

void Output::add_to(void* output, const ChannelRef& channel) {
  static_cast<Output*>(output)->add(channel);
}

void Output::add(const ChannelRef& channel) {
  if (escape_) {
    write(channel, &append_escaped);
  } else {
    write(channel, [](std::string& out, std::string_view field) { out += field; });
  }
  if (buffer_.size() >= STEP) {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }
}

template <typename Append>
void Output::write(const ChannelRef& channel, Append append) {
  append(buffer_, channel.name);
  buffer_ += '\t';
  append(buffer_, channel.url);
  if (options_) {
    buffer_ += '\t';
    append(buffer_, channel.user_agent);
    buffer_ += '\t';
    append(buffer_, channel.referrer);
  }
  buffer_ += '\n';
}

void Output::finish() {
  std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "kestro-playlist: cannot write the output: %s\n", std::strerror(errno));
    std::exit(1);
  }
  // Everything is written: the buffers go with the process, which is faster than freeing them one
  // by one (docs/benchmarks.md, Notes behind the code).
  std::_Exit(0);
}

}  // namespace kestro::cli
