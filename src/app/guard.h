#pragma once
// Every Qt slot, event override and timer task runs through this guard: an exception never
// crosses into Qt. What the handler did not catch itself goes to standard error; the loop goes on.

#include <exception>
#include <string>
#include <utility>

#include "shell/output.h"

namespace kestro {

template <class F>
void guarded(const char* where, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    report_error(where, e.what());
  } catch (...) {
    report_error(where, "unknown exception");
  }
}

}  // namespace kestro
