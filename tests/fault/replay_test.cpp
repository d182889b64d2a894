// The kept inputs (tests/data/regressions/<target>/: past fuzz failures and hand-made edge cases)
// and every seed of the fuzz corpus (fuzz/corpus/<target>/), run through the checks the fuzz
// targets apply, in the build at hand: the plain one, and the sanitizer ones, where a memory
// fault fails it too.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_support.h"
#include "fuzz_checks.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  std::string (*check)(std::string_view);
};

const Target TARGETS[] = {
    {"fuzz_playlist", fuzzing::check_playlist},
    {"fuzz_favorites", fuzzing::check_favorites},
    {"fuzz_search", fuzzing::check_search},
};

std::vector<fs::path> inputs_in(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  }
  return files;
}

TEST(FuzzReplay, KeptInputsPassEveryCheck) {
  int replayed = 0;
  for (const Target& target : TARGETS) {
    for (const fs::path& file :
         inputs_in(fs::path(KESTRO_TEST_DATA) / "regressions" / target.name)) {
      SCOPED_TRACE(file.string());
      EXPECT_EQ(target.check(fault::read_file(file)), "");
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

TEST(FuzzReplay, SeedCorpusPassesEveryCheck) {
  for (const Target& target : TARGETS) {
    const std::vector<fs::path> seeds = inputs_in(fs::path(KESTRO_FUZZ_CORPUS) / target.name);
    EXPECT_GE(seeds.size(), 5u) << target.name;
    for (const fs::path& file : seeds) {
      SCOPED_TRACE(file.string());
      EXPECT_EQ(target.check(fault::read_file(file)), "");
    }
  }
}

}  // namespace
}  // namespace kestro
