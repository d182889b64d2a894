#pragma once
// What the two programs of kestro-playlist share: the arguments, the help, the messages and the
// listing itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"

namespace kestro::cli {

// A file may hold as much as a download.
extern const std::size_t MAX_FILE;

struct Arguments {
  std::optional<std::string> filter;
  bool options = false;
  std::string source;
};

// Reads the command line into `args`. An exit status when there is nothing more to do: 0 once
// --help has printed the usage, 1 after a message on wrong arguments.
std::optional<int> parse_arguments(int argc, char** argv, Arguments* args);

bool is_url(std::string_view source);

// "larger than N MiB".
std::string too_large(std::size_t limit);

// Writes "kestro-playlist: cannot read SOURCE: ERROR" on standard error; returns 1, the exit
// status.
int read_error(const std::string& source, const std::string& error);

// The listing, NAME<TAB>URL (and the two header columns with --options) a line, written in steps.
// A TAB, CR, LF or backslash inside a field is written as \t, \r, \n or \\.
class Output {
 public:
  // `text` is the playlist that every channel's fields will be views of (or UNKNOWN_NAME).
  Output(bool options, std::string_view text);

  // A ChannelSink.
  static void add_to(void* output, const ChannelRef& channel);

  void add(const ChannelRef& channel);

  // Writes the rest and ends the process: 0, or 1 with a message when the output could not be
  // written.
  [[noreturn]] void finish();

 private:
  // One record's line into the buffer, each field written by append(buffer, field).
  template <typename Append>
  void write(const ChannelRef& channel, Append append);

  static constexpr std::size_t STEP = 1u << 16;
  bool options_;
  bool escape_;
  std::string buffer_;
};

}  // namespace kestro::cli
