// libFuzzer entry point: see check_favorites() in fuzz_checks.h for the input and what must hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string complaint =
      kestro::fuzzing::check_favorites(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!complaint.empty()) {
    std::fprintf(stderr, "fuzz_favorites: %s\n", complaint.c_str());
    std::abort();
  }
  return 0;
}
