/*
 * Writes flushed lines to the standard streams and prepares descriptors 0 to 2 and SIGPIPE so that
 * a lost stream does no harm.
 */
#include "shell/output.h"

#include <csignal>
#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

void guard_standard_streams() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open() returns the lowest free descriptor, so going up from 0 it normally lands on fd
    // itself; closing it then would undo the repair.
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
#endif
}

}  // namespace kestro
