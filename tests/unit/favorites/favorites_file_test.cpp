// The favourites file: load at start-up, the safe rewrite after each change, the backup of an
// unusable file, and the toggle flow as the player runs it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "favorites/favorites_file.h"
#include "support/favorites.h"
#include "support/test_support.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::Entries;
using testing::entries_of;
using testing::make;
using testing::names_in;
using testing::read_file;
using testing::run_as_nobody;
using testing::TempDir;
using testing::Urls;
using testing::write_file;

std::string fixture(const char* name) {
  return read_file(fs::path(KESTRO_TEST_DATA) / "favorites" / name);
}

fs::perms perms_of(const fs::path& p) { return fs::status(p).permissions(); }

// A fresh directory per test, open to every user so that an unprivileged child can work in it.
class FavoritesFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::permissions(dir_, fs::perms::all); }
  TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path path_ = dir_ / "favorites.json";
};

const Favorites SAMPLE =
    make({{"Hindi", {"http://h/1.m3u8", "http://h/caf\xc3\xa9.m3u8"}}, {"Tamil", {}}});
const std::string SAMPLE_BYTES =
    "{\n  \"Hindi\": [\n    \"http://h/1.m3u8\",\n    \"http://h/caf\\u00e9.m3u8\"\n  ],\n"
    "  \"Tamil\": []\n}";

// A file whose disk fills up half-way through the write.
class DiskFullHalfWay : public FavoritesFile {
 public:
  using FavoritesFile::FavoritesFile;
  std::size_t written = 0;

 protected:
  std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) override {
    if (written == 0) {
      const std::ptrdiff_t n = FavoritesFile::write_some(fd, data, size / 2);
      if (n > 0) written += static_cast<std::size_t>(n);
      return n;
    }
    errno = ENOSPC;
    return -1;
  }
};

// ---------------------------------------------------------------------------------------------
// Load and save

TEST_F(FavoritesFileTest, MissingFileLoadsEmptyAndSaveCreatesIt) {
  FavoritesFile file(path_);
  EXPECT_TRUE(file.load().empty());
  EXPECT_FALSE(file.found_unusable());

  file.save(SAMPLE);
  EXPECT_EQ(read_file(path_), SAMPLE_BYTES);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"favorites.json"});  // no temporary, no .bak

  FavoritesFile next_start(path_);
  EXPECT_EQ(next_start.load(), SAMPLE);
  EXPECT_FALSE(next_start.found_unusable());
}

// The user's data folder of an installed program may not exist yet: it is made on the first
// save, not at load, the missing folders 0700 and an existing one as it was; by default a missing
// folder fails the save as before.
TEST_F(FavoritesFileTest, MissingFolderIsMadeOnTheFirstSaveWhenAsked) {
  fs::create_directory(dir_ / "share");
  fs::permissions(dir_ / "share", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  const fs::path target = dir_ / "share" / "data" / "kestro-tv" / "favorites.json";

  FavoritesFile plain(target);
  EXPECT_TRUE(plain.load().empty());
  EXPECT_THROW(plain.save(SAMPLE), std::runtime_error);
  EXPECT_FALSE(fs::exists(target.parent_path().parent_path()));

  FavoritesFile file(target, FavoritesFile::MissingFolder::make);
  EXPECT_TRUE(file.load().empty());
  EXPECT_FALSE(fs::exists(target.parent_path().parent_path())) << "made at load";
  file.save(SAMPLE);
  EXPECT_EQ(read_file(target), SAMPLE_BYTES);
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"favorites.json"});
  EXPECT_EQ(perms_of(target.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(perms_of(target.parent_path().parent_path()), fs::perms::owner_all);
  EXPECT_EQ(perms_of(dir_ / "share") & fs::perms::others_read, fs::perms::others_read);

  file.save(Favorites{});  // the folder is there now
  EXPECT_EQ(read_file(target), "{}");

  // A plain file where a folder belongs: the save fails and names the file.
  write_file(dir_ / "blocked", "x");
  FavoritesFile blocked(dir_ / "blocked" / "kestro-tv" / "favorites.json",
                        FavoritesFile::MissingFolder::make);
  try {
    blocked.save(SAMPLE);
    ADD_FAILURE() << "save did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("favorites.json"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(dir_ / "blocked"), "x");
}

struct LoadCase {
  const char* fixture;
  Entries expected;
  bool unusable;
};

// What start-up makes of hand-edited and damaged files; nothing is printed and nothing throws.
TEST_F(FavoritesFileTest, LoadsWhatItCanAndFlagsTheRest) {
  const std::vector<LoadCase> cases = {
      {"hand_edited.json",
       {{"Hindi", {"http://h/3.m3u8"}},
        {"Klingon", {}},
        {"Tamil",
         {"http://t/caf\xc3\xa9.m3u8", "http://t/\xc3\xbcn\xc3\xaf.m3u8",
          "http://t/\xf0\x9f\x98\x80"}}},
       false},
      {"wrong_shape.json",
       {{"Hindi", {"http://h/1.m3u8", "http://h/2.m3u8"}}, {"Kannada", {}}},
       true},
      {"malformed.json", {}, true},
      {"bom.json", {}, true},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string original = fixture(c.fixture);
    ASSERT_FALSE(original.empty());
    write_file(path_, original);
    FavoritesFile file(path_);
    EXPECT_EQ(entries_of(file.load()), c.expected);
    EXPECT_EQ(file.found_unusable(), c.unusable);
    EXPECT_EQ(read_file(path_), original);  // loading never touches the file
  }
  write_file(path_, "");
  FavoritesFile empty_file(path_);
  EXPECT_TRUE(empty_file.load().empty());
  EXPECT_TRUE(empty_file.found_unusable());
}

// The file that start-up could not use is kept as "favorites.json.bak" before the first save
// replaces it, once: later saves leave the backup alone.
TEST_F(FavoritesFileTest, UnusableFileIsKeptAsBakBeforeFirstSave) {
  for (const char* name : {"malformed.json", "bom.json", "wrong_shape.json"}) {
    SCOPED_TRACE(name);
    fs::remove(path_.string() + ".bak");
    const std::string original = fixture(name);
    write_file(path_, original);
    FavoritesFile file(path_);
    Favorites favs = file.load();
    toggle_favorite(favs, "Hindi", "http://h/9.m3u8");
    file.save(favs);
    EXPECT_EQ(file.backup_path(), fs::path(path_.string() + ".bak"));
    EXPECT_EQ(read_file(file.backup_path()), original);
    EXPECT_EQ(read_file(path_), format_favorites(favs));

    toggle_favorite(favs, "Hindi", "http://h/8.m3u8");
    file.save(favs);
    EXPECT_EQ(read_file(file.backup_path()), original);
    EXPECT_EQ(FavoritesFile(path_).load(), favs);
  }
}

TEST_F(FavoritesFileTest, ExistingBakIsNeverOverwritten) {
  const fs::path bak = path_.string() + ".bak";
  write_file(bak, "an older backup");
  write_file(path_, fixture("malformed.json"));
  FavoritesFile file(path_);
  EXPECT_TRUE(file.load().empty());
  EXPECT_TRUE(file.found_unusable());
  file.save(SAMPLE);
  EXPECT_EQ(read_file(bak), "an older backup");
  EXPECT_EQ(read_file(path_), SAMPLE_BYTES);
}

TEST_F(FavoritesFileTest, UsableFileGetsNoBak) {
  write_file(path_, fixture("hand_edited.json"));
  FavoritesFile file(path_);
  Favorites favs = file.load();
  toggle_favorite(favs, "Klingon", "http://k/1.m3u8");
  file.save(favs);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"favorites.json"});
  EXPECT_EQ(FavoritesFile(path_).load(), favs);
}

TEST_F(FavoritesFileTest, SaveKeepsPermissionBitsOfTheOldFile) {
  for (const fs::perms mode : {fs::perms(0640), fs::perms(0604), fs::perms(0600)}) {
    write_file(path_, "{}");
    fs::permissions(path_, mode);
    FavoritesFile(path_).save(SAMPLE);
    EXPECT_EQ(perms_of(path_), mode);
    EXPECT_EQ(read_file(path_), SAMPLE_BYTES);
  }
  // A first file gets the permissions that the umask gives any new file.
  fs::remove(path_);
  const mode_t old_mask = ::umask(027);
  FavoritesFile(path_).save(SAMPLE);
  ::umask(old_mask);
  EXPECT_EQ(perms_of(path_), fs::perms(0640));
}

// A symbolic link to the real file stays a link; the file it points to is replaced.
TEST_F(FavoritesFileTest, SaveThroughSymlinkKeepsTheLink) {
  fs::create_directory(dir_ / "real");
  const fs::path real = dir_ / "real" / "favs.json";
  write_file(real, "{}");
  fs::create_symlink(real, path_);
  FavoritesFile file(path_);
  EXPECT_TRUE(file.load().empty());
  file.save(SAMPLE);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(read_file(real), SAMPLE_BYTES);
  EXPECT_EQ(FavoritesFile(path_).load(), SAMPLE);
}

// ---------------------------------------------------------------------------------------------
// Failed saves leave the previous file whole

// The disk fails after half of the new text is written: the old file is intact byte for byte,
// the temporary file is gone, the error names the file, and the next good save writes it all.
TEST_F(FavoritesFileTest, SaveFailingMidWriteLeavesOldFileIntact) {
  write_file(path_, SAMPLE_BYTES);
  fs::permissions(path_, fs::perms(0640));
  DiskFullHalfWay file(path_);
  Favorites favs = file.load();
  toggle_favorite(favs, "Hindi", "http://h/new.m3u8");
  try {
    file.save(favs);
    ADD_FAILURE() << "save did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path_.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  EXPECT_GT(file.written, 0u);
  EXPECT_EQ(read_file(path_), SAMPLE_BYTES);
  EXPECT_EQ(perms_of(path_), fs::perms(0640));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"favorites.json"});

  FavoritesFile(path_).save(favs);
  EXPECT_EQ(FavoritesFile(path_).load(), favs);
}

// A failed first save after an unusable load leaves that file in place and its backup made.
TEST_F(FavoritesFileTest, FailedSaveAfterUnusableLoadLosesNothing) {
  const std::string original = fixture("malformed.json");
  write_file(path_, original);
  DiskFullHalfWay file(path_);
  EXPECT_TRUE(file.load().empty());
  EXPECT_THROW(file.save(SAMPLE), std::runtime_error);
  EXPECT_EQ(read_file(path_), original);
  EXPECT_EQ(read_file(path_.string() + ".bak"), original);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"favorites.json", "favorites.json.bak"}));
}

// Where no file can be created the save throws, naming the path, and changes nothing.
TEST_F(FavoritesFileTest, SaveThrowsWhereNoFileCanBeWritten) {
  const fs::path not_a_dir = dir_ / "plain";
  write_file(not_a_dir, "a plain file");
  const fs::path inside_file = not_a_dir / "favorites.json";
  FavoritesFile under_file(inside_file);
  EXPECT_TRUE(under_file.load().empty());
  EXPECT_FALSE(under_file.found_unusable());
  try {
    under_file.save(SAMPLE);
    ADD_FAILURE() << "save did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(inside_file.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(not_a_dir), "a plain file");

  // The path itself is a folder: not ours to read, back up or replace.
  fs::create_directory(path_);
  write_file(path_ / "inside", "x");
  FavoritesFile on_dir(path_);
  EXPECT_TRUE(on_dir.load().empty());
  EXPECT_FALSE(on_dir.found_unusable());
  EXPECT_THROW(on_dir.save(SAMPLE), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(read_file(path_ / "inside"), "x");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"favorites.json", "plain"}));
}

// In a folder that refuses new files no temporary file can be made, but the file itself may be
// written: the save rewrites it in place (same file, nothing left beside it). Where the last load
// found the file unusable, it cannot be kept as the backup there, so that save is refused and the
// file stays as it was.
TEST_F(FavoritesFileTest, ReadOnlyFolderRewritesAWritableFileInPlace) {
  write_file(path_, SAMPLE_BYTES);
  fs::permissions(path_, fs::perms(0666));
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  fs::permissions(dir_, fs::perms(0555));
  Favorites changed = SAMPLE;
  toggle_favorite(changed, "Hindi", "http://h/new.m3u8");
  const int rc = run_as_nobody([&] {
    FavoritesFile file(path_);
    Favorites favs = file.load();
    if (favs != SAMPLE) return 1;
    toggle_favorite(favs, "Hindi", "http://h/new.m3u8");
    file.save(favs);
    FavoritesFile next_start(path_);
    if (next_start.load() != favs) return 2;
    file.save(make({{"Tamil", {}}}));  // shorter than before: the old tail is cut off
    return FavoritesFile(path_).load() == make({{"Tamil", {}}}) ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(path_), format_favorites(make({{"Tamil", {}}})));
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, rewritten";
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"favorites.json"});

  const std::string broken = "{\"Hindi\": [";
  write_file(path_, broken);
  const int refused = run_as_nobody([&] {
    FavoritesFile file(path_);
    Favorites favs = file.load();
    if (!file.found_unusable()) return 1;
    try {
      file.save(SAMPLE);
      return 2;
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()).find(path_.string()) == std::string::npos) return 3;
    }
    return 0;
  });
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(read_file(path_), broken);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"favorites.json"});
}

// A favorites.json link that another user planted in a sticky world-writable folder (as /tmp
// is): following it would overwrite a file of the victim's choosing elsewhere, so the save is
// refused with a clear error, as the kernel refuses to follow such a link. The user's own link
// there is followed.
TEST_F(FavoritesFileTest, LinkOfAnotherUserInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link owned by another user";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  const fs::path victim = dir_ / "victim.txt";
  write_file(victim, "precious");
  const fs::path link = shared / "favorites.json";
  fs::create_symlink(victim, link);
  ASSERT_EQ(::lchown(link.c_str(), testing::NOBODY, testing::NOBODY), 0);

  FavoritesFile file(link);
  Favorites favs;
  toggle_favorite(favs, "Hindi", "http://h/1.m3u8");
  try {
    file.save(favs);
    ADD_FAILURE() << "the planted link was followed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("link of another user"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));

  // Our own link in the same folder, and the other user's link in a folder that is not sticky.
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  file.save(favs);
  EXPECT_EQ(read_file(victim), format_favorites(favs));
  fs::permissions(shared, fs::perms(0777));
  ASSERT_EQ(::lchown(link.c_str(), testing::NOBODY, testing::NOBODY), 0);
  FavoritesFile(link).save(Favorites{});
  EXPECT_EQ(read_file(victim), format_favorites(Favorites{}));
}

// The rule holds for every link of a chain, as the kernel applies it to every link it follows:
// the user's own link may not lead through another user's link in a shared folder (a later
// link of the chain, or a link to a folder on the way). Refused chains leave every file and
// link as it was, with the error of the single planted link; allowed chains are saved through.
TEST_F(FavoritesFileTest, EveryLinkOfAChainIsHeldToTheRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant links owned by another user";
  const auto nobodys = [](const fs::path& link) {
    ASSERT_EQ(::lchown(link.c_str(), testing::NOBODY, testing::NOBODY), 0) << link;
  };
  // Each case gets a folder of its own: `shared` (sticky, world-writable, ours), `open`
  // (world-writable, not sticky), the victim file and its folder; it plants its links and
  // returns the path given to the favourites file.
  struct Case {
    const char* what;
    bool saved;
    std::function<fs::path(const fs::path& shared, const fs::path& open, const fs::path& victim)>
        plant;
  };
  const std::vector<Case> cases = {
      {"our link in the shared folder to another user's link there", false,
       [&](const fs::path& shared, const fs::path&, const fs::path& victim) {
         fs::create_symlink(victim, shared / "theirs");
         nobodys(shared / "theirs");
         fs::create_symlink("theirs", shared / "favorites.json");
         return shared / "favorites.json";
       }},
      {"our link elsewhere to another user's link in the shared folder", false,
       [&](const fs::path& shared, const fs::path&, const fs::path& victim) {
         fs::create_symlink(victim, shared / "theirs");
         nobodys(shared / "theirs");
         fs::create_symlink(shared / "theirs", shared.parent_path() / "favorites.json");
         return shared.parent_path() / "favorites.json";
       }},
      {"three of our links, then another user's, then ours", false,
       [&](const fs::path& shared, const fs::path&, const fs::path& victim) {
         fs::create_symlink(victim, shared / "last");
         fs::create_symlink("last", shared / "theirs");
         nobodys(shared / "theirs");
         fs::create_symlink("theirs", shared / "c");
         fs::create_symlink("c", shared / "b");
         fs::create_symlink("b", shared / "favorites.json");
         return shared / "favorites.json";
       }},
      {"our link through another user's link to a folder in the shared folder", false,
       [&](const fs::path& shared, const fs::path&, const fs::path& victim) {
         fs::create_symlink(victim.parent_path(), shared / "their-folder");
         nobodys(shared / "their-folder");
         fs::create_symlink(shared / "their-folder" / victim.filename(), shared / "favorites.json");
         return shared / "favorites.json";
       }},
      {"a chain of our own links in the shared folder", true,
       [&](const fs::path& shared, const fs::path&, const fs::path& victim) {
         fs::create_symlink(victim, shared / "c");
         fs::create_symlink("./c", shared / "b");
         fs::create_symlink("../shared/b", shared / "favorites.json");
         return shared / "favorites.json";
       }},
      {"our link to another user's link in a folder that is not sticky", true,
       [&](const fs::path& shared, const fs::path& open, const fs::path& victim) {
         fs::create_symlink(victim, open / "theirs");
         nobodys(open / "theirs");
         fs::create_symlink(open / "theirs", shared / "favorites.json");
         return shared / "favorites.json";
       }},
      {"our link to another user's link in their own shared folder", true,
       [&](const fs::path& shared, const fs::path& open, const fs::path& victim) {
         const fs::path theirs_dir = open / "theirs";
         fs::create_directory(theirs_dir);
         fs::permissions(theirs_dir, fs::perms(01777));
         fs::create_symlink(victim, theirs_dir / "link");
         nobodys(theirs_dir / "link");
         nobodys(theirs_dir);
         fs::create_symlink(theirs_dir / "link", shared / "favorites.json");
         return shared / "favorites.json";
       }},
  };
  Favorites favs;
  toggle_favorite(favs, "Hindi", "http://h/1.m3u8");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = dir_ / ("case" + std::to_string(n++));
    const fs::path shared = root / "shared";
    const fs::path open = root / "open";
    fs::create_directories(shared);
    fs::create_directory(open);
    fs::create_directory(root / "victim");
    fs::permissions(shared, fs::perms(01777));
    fs::permissions(open, fs::perms(0777));
    const fs::path victim = root / "victim" / "victim.txt";
    write_file(victim, "precious");
    const fs::path start = c.plant(shared, open, victim);
    if (::testing::Test::HasFatalFailure()) return;
    const auto links_now = [&] {
      std::vector<std::pair<fs::path, fs::path>> links;
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_symlink()) links.emplace_back(e.path(), fs::read_symlink(e.path()));
      }
      std::sort(links.begin(), links.end());
      return links;
    };
    const auto links = links_now();

    if (c.saved) {
      FavoritesFile(start).save(favs);
      EXPECT_EQ(read_file(victim), format_favorites(favs));
    } else {
      try {
        FavoritesFile(start).save(favs);
        ADD_FAILURE() << "the chain was followed";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::operation_not_permitted) << e.what();
        EXPECT_NE(std::string(e.what()).find("link of another user"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(start.string()), std::string::npos) << e.what();
      }
      EXPECT_EQ(read_file(victim), "precious");
    }
    EXPECT_EQ(links_now(), links) << "a link of the chain was replaced";
    EXPECT_EQ(names_in(root / "victim"), std::set<std::string>{"victim.txt"});
  }
}

// A cycle of links ends in the kernel's error for too many links, and nothing is written.
TEST_F(FavoritesFileTest, CycleOfLinksIsRefused) {
  fs::create_symlink("b", path_);
  fs::create_symlink("favorites.json", dir_ / "b");
  try {
    FavoritesFile(path_).save(SAMPLE);
    ADD_FAILURE() << "a cycle of links was saved through";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels) << e.what();
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path_)));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"favorites.json", "b"}));
}

// A read-only file is refused as writing it in place would be, though renaming could replace it.
TEST_F(FavoritesFileTest, ReadOnlyFileIsNotReplaced) {
  write_file(path_, SAMPLE_BYTES);
  fs::permissions(path_, fs::perms(0444));
  const int rc = run_as_nobody([&] {
    FavoritesFile file(path_);
    if (file.load() != SAMPLE) return 1;
    try {
      file.save(Favorites{});
      return 2;
    } catch (const std::runtime_error&) {
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(path_), SAMPLE_BYTES);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"favorites.json"});
}

// A file the user cannot read loads as empty and is kept as the backup before the first save.
TEST_F(FavoritesFileTest, UnreadableFileIsKeptAsBak) {
  const std::string original = "{\"Hindi\": [\"http://h/1.m3u8\"]}";
  const int rc = run_as_nobody([&] {
    write_file(path_, original);
    fs::permissions(path_, fs::perms(0200));
    FavoritesFile file(path_);
    if (!file.load().empty()) return 1;
    if (!file.found_unusable()) return 2;
    file.save(SAMPLE);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(read_file(path_.string() + ".bak"), original);
  EXPECT_EQ(read_file(path_), SAMPLE_BYTES);
}

// ---------------------------------------------------------------------------------------------
// The toggle as the player runs it: toggle, save when asked to, next start reads it back

TEST_F(FavoritesFileTest, StarThenUnstarLeavesEmptyListInFile) {
  FavoritesFile file(path_);
  Favorites favs = file.load();
  const std::string url = "http://h/1.m3u8";

  ASSERT_TRUE(toggle_favorite(favs, "Hindi", url));
  file.save(favs);
  EXPECT_EQ(read_file(path_), "{\n  \"Hindi\": [\n    \"http://h/1.m3u8\"\n  ]\n}");
  EXPECT_EQ(FavoritesFile(path_).load(), favs);

  ASSERT_TRUE(toggle_favorite(favs, "Hindi", url));
  file.save(favs);
  EXPECT_EQ(read_file(path_), "{\n  \"Hindi\": []\n}");
  EXPECT_EQ(entries_of(FavoritesFile(path_).load()), (Entries{{"Hindi", {}}}));
}

// A press without a selection writes nothing; its empty list reaches the file with the next
// save, in the place where it was created.
TEST_F(FavoritesFileTest, NoSelectionWritesNothingUntilNextSave) {
  write_file(path_, SAMPLE_BYTES);
  FavoritesFile file(path_);
  Favorites favs = file.load();
  if (toggle_favorite(favs, "Telugu", std::nullopt)) file.save(favs);
  EXPECT_EQ(read_file(path_), SAMPLE_BYTES);
  EXPECT_NE(favs.find("Telugu"), nullptr);

  if (toggle_favorite(favs, "Hindi", "http://h/2.m3u8")) file.save(favs);
  EXPECT_EQ(entries_of(FavoritesFile(path_).load()),
            (Entries{{"Hindi", {"http://h/1.m3u8", "http://h/caf\xc3\xa9.m3u8", "http://h/2.m3u8"}},
                     {"Tamil", {}},
                     {"Telugu", {}}}));
}

// Each change is in the file at once; a new start sees exactly the map, star marks by category.
TEST_F(FavoritesFileTest, EveryChangeIsReadBackAtNextStart) {
  const std::string url = "http://news.example/live.m3u8";
  FavoritesFile file(path_);
  Favorites favs = file.load();
  const std::vector<std::pair<std::string, std::string>> presses = {
      {"Hindi", url},
      {"All Indian Channels", "http://a/1.m3u8"},
      {"Hindi", "http://h/2.m3u8"},
      {"Hindi", url},
      {"All Indian Channels", url}};
  for (const auto& [category, selected] : presses) {
    SCOPED_TRACE(category + " " + selected);
    ASSERT_TRUE(toggle_favorite(favs, category, selected));
    file.save(favs);
    EXPECT_EQ(FavoritesFile(path_).load(), favs);
  }
  const Favorites restarted = FavoritesFile(path_).load();
  EXPECT_FALSE(restarted.contains("Hindi", url));
  EXPECT_TRUE(restarted.contains("All Indian Channels", url));
  EXPECT_EQ(entries_of(restarted), (Entries{{"Hindi", {"http://h/2.m3u8"}},
                                            {"All Indian Channels", {"http://a/1.m3u8", url}}}));
}

}  // namespace
}  // namespace kestro
