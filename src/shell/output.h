#pragma once
// The program's own lines on standard output: plain text, one line each, flushed as written.
// A closed or missing standard output loses the lines, never the process.

#include <string>

namespace kestro {

void print_line(const std::string& line);
// Reports a failure that no handler caught, on standard error.
void report_error(const std::string& where, const std::string& what);
// Makes writes to a closed pipe fail quietly instead of ending the process.
void ignore_broken_pipes();
// Points a closed standard input, output or error at the null device, so that the descriptor is
// not handed to the next file or socket opened (the display connection) and our lines land there.
void guard_standard_streams();

}  // namespace kestro
