/*
 * Writes single lines to stdout or stderr and flushes each one, so text appears at once even when
 * the stream is a pipe or a file.
 */
#include "app/output.h"

#include <csignal>
#include <cstdio>

namespace kestro {

namespace {
void write_line(std::FILE* stream, const std::string& line) {
  if (stream == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  std::clearerr(stream);  // a closed stream keeps failing quietly
}
}  // namespace

void print_line(const std::string& line) { write_line(stdout, line); }

void report_error(const std::string& where, const std::string& what) {
  write_line(stderr, "Unhandled error in " + where + ": " + what);
}

void ignore_broken_pipes() {
#ifdef SIGPIPE
  // With the signal ignored, writing to a pipe nobody reads returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace kestro
