// The favourites file when the disk says no. What the user sees: the star does not change on
// screen and no message appears (the handler guard reports the failure on standard error). What
// must hold: the favourites file on disk stays exactly as it was, nothing half-written is left in
// its place, the change stays in memory, and the next save that succeeds writes all of it, so
// the next start finds every favourite.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fault_support.h"
#include "favorites/favorites_file.h"
#include "support/favorites.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using fault::read_file;
using fault::TempDir;
using fault::write_file;
using testing::names_in;
using testing::NOBODY;
using testing::run_as_nobody;

const std::string OLD_FILE =
    "{\n  \"Hindi\": [\n    \"http://h/1.m3u8\",\n    \"http://h/caf\\u00e9.m3u8\"\n  ],\n"
    "  \"Tamil\": []\n}";

// The map after starring one more channel in "Tamil", as the toggle leaves it in memory.
Favorites with_new_star(FavoritesFile& file) {
  Favorites favs = file.load();
  EXPECT_FALSE(file.found_unusable());
  EXPECT_TRUE(toggle_favorite(favs, "Tamil", std::string("http://t/new.m3u8")));
  return favs;
}

// A read-only favourites folder: no temporary file can be made there, so a save rewrites the
// writable file in place. With the file read-only too the save fails and the file stays whole;
// once the file is writable again the next save writes the change that failed before.
TEST(FavoritesFaults, ReadOnlyFolderRewritesInPlaceAndLosesNothing) {
  TempDir root;
  fs::permissions(root.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path dir = root / "data";
  fs::create_directory(dir);
  const fs::path path = dir / "favorites.json";
  write_file(path, OLD_FILE);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
  }
  const int rc = run_as_nobody([&] {
    FavoritesFile file(path);
    Favorites favs = with_new_star(file);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    file.save(favs);  // in place
    if (read_file(path) != format_favorites(favs)) return 1;
    if (names_in(dir) != std::set<std::string>{"favorites.json"}) return 2;

    fs::permissions(path, fs::perms::owner_read);
    const std::string before = read_file(path);
    toggle_favorite(favs, "Tamil", std::string("http://t/newer.m3u8"));
    try {
      file.save(favs);
      return 3;  // neither the folder nor the file may be written
    } catch (const std::runtime_error&) {
    }
    if (read_file(path) != before) return 4;
    if (names_in(dir) != std::set<std::string>{"favorites.json"}) return 5;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    file.save(favs);  // the same object, later: the change was kept
    if (read_file(path) != format_favorites(favs)) return 6;
    FavoritesFile next_start(path);
    if (!(next_start.load() == favs)) return 7;
    if (names_in(dir) != std::set<std::string>{"favorites.json"}) return 8;
    fs::permissions(dir, fs::perms::owner_all);
    return 0;
  });
  EXPECT_EQ(rc, 0) << "check " << rc << " failed (90+: the child could not run)";
}

// A folder where the favourites file should be: start-up gets empty favourites, every save fails
// without touching the folder or leaving anything beside it.
TEST(FavoritesFaults, PathThatIsAFolderIsLeftAlone) {
  TempDir dir;
  const fs::path path = dir / "favorites.json";
  fs::create_directory(path);
  write_file(path / "inside.txt", "mine");
  FavoritesFile file(path);
  Favorites favs = file.load();
  EXPECT_TRUE(favs.empty());
  ASSERT_TRUE(toggle_favorite(favs, "Hindi", std::string("http://h/1.m3u8")));
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(file.save(favs), std::runtime_error);
  }
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(read_file(path / "inside.txt"), "mine");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"favorites.json"});
  EXPECT_EQ(names_in(path), std::set<std::string>{"inside.txt"});
}

// The disk fails during the write, at a chosen point: `fail_at` bytes have been written when the
// next write returns `error` (0: the seam instead writes `step` bytes at a time and never fails).
class FailingDisk : public FavoritesFile {
 public:
  FailingDisk(fs::path path, std::size_t fail_at, int error, std::size_t step)
      : FavoritesFile(std::move(path)), fail_at_(fail_at), error_(error), step_(step) {}
  bool failing = true;
  int calls = 0;

 protected:
  std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) override {
    ++calls;
    if (!failing) return FavoritesFile::write_some(fd, data, size);
    if (error_ == EINTR && calls == 1) {
      errno = EINTR;  // an interrupted write is retried, not a failure
      return -1;
    }
    if (error_ != 0 && error_ != EINTR && written_ >= fail_at_) {
      errno = error_;
      return -1;
    }
    std::size_t n = std::min(size, step_);
    if (error_ != 0 && error_ != EINTR) n = std::min(n, fail_at_ - written_);
    const std::ptrdiff_t done = FavoritesFile::write_some(fd, data, n);
    if (done > 0) written_ += static_cast<std::size_t>(done);
    return done;
  }

 private:
  std::size_t fail_at_;
  int error_;
  std::size_t step_;
  std::size_t written_ = 0;
};

struct DiskCase {
  const char* what;
  std::size_t fail_at;
  int error;
  std::size_t step;
  bool fails;
};

TEST(FavoritesFaults, DiskFailingMidWriteKeepsTheOldFileWhole) {
  TempDir dir;
  const fs::path path = dir / "favorites.json";
  const std::size_t new_size = [&] {
    write_file(path, OLD_FILE);
    FavoritesFile probe(path);
    return format_favorites(with_new_star(probe)).size();
  }();
  const std::vector<DiskCase> cases = {
      {"disk full before the first byte", 0, ENOSPC, SIZE_MAX, true},
      {"disk full after one byte", 1, ENOSPC, SIZE_MAX, true},
      {"disk full half-way", new_size / 2, ENOSPC, SIZE_MAX, true},
      {"I/O error before the last byte", new_size - 1, EIO, SIZE_MAX, true},
      {"quota exceeded after a few short writes", 40, EDQUOT, 7, true},
      {"one byte a write, no failure", 0, 0, 1, false},
      {"an interrupted write, then the rest", 0, EINTR, SIZE_MAX, false},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, OLD_FILE);
    FailingDisk file(path, c.fail_at, c.error, c.step);
    const Favorites favs = with_new_star(file);
    if (c.fails) {
      EXPECT_THROW(file.save(favs), std::runtime_error);
      EXPECT_EQ(read_file(path), OLD_FILE);
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"favorites.json"});
      FavoritesFile next_start(path);
      EXPECT_EQ(next_start.load(), parse_favorites(OLD_FILE));
      EXPECT_FALSE(next_start.found_unusable());
      // The disk recovers: the next save, from the same state, writes the whole change.
      file.failing = false;
    }
    file.save(favs);
    EXPECT_EQ(read_file(path), format_favorites(favs));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"favorites.json"});
    EXPECT_EQ(FavoritesFile(path).load(), favs);
  }
}

// The program dies half-way through a save (killed, or the power goes): the next start still
// finds the old file whole. The unfinished temporary file is the only trace.
TEST(FavoritesFaults, ProcessKilledMidWriteLeavesTheOldFile) {
  TempDir dir;
  const fs::path path = dir / "favorites.json";
  write_file(path, OLD_FILE);

  class StopsHalfWay : public FavoritesFile {
   public:
    using FavoritesFile::FavoritesFile;

   protected:
    std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) override {
      const std::ptrdiff_t n = FavoritesFile::write_some(fd, data, size / 2);
      ::kill(::getpid(), SIGKILL);
      return n;
    }
  };

  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    StopsHalfWay file(path);
    Favorites favs = file.load();
    toggle_favorite(favs, "Tamil", std::string("http://t/new.m3u8"));
    file.save(favs);
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(path), OLD_FILE);
  FavoritesFile next_start(path);
  const Favorites favs = next_start.load();
  EXPECT_FALSE(next_start.found_unusable());
  ASSERT_NE(favs.find("Hindi"), nullptr);
  EXPECT_EQ(favs.find("Hindi")->size(), 2u);
  // The half-written temporary sits beside the file under another name; it is never read.
  const std::set<std::string> names = names_in(dir.path());
  EXPECT_EQ(names.count("favorites.json"), 1u);
  EXPECT_LE(names.size(), 2u);
}

}  // namespace
}  // namespace kestro
