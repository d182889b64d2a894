// Where the data files are looked for: beside the program inside its package, else the current
// directory; the engine's plug-in path is set only inside the package.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/constants.h"
#include "app/resource_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

struct ResourceDirTest : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("kestro-res-" + std::to_string(::getpid()));
  fs::path exe_dir = root / "bin";
  fs::path cwd = root / "work";
  void SetUp() override {
    fs::create_directories(exe_dir);
    fs::create_directories(cwd);
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(ResourceDirTest, OutsideThePackageTheWorkingDirectoryCountsAndPluginPathIsLeftAlone) {
  setenv("VLC_PLUGIN_PATH", "/somewhere/else", 1);
  const ResourceDir r = resolve_resource_dir(exe_dir, cwd);
  EXPECT_FALSE(r.in_package);
  EXPECT_EQ(r.resource("favorites.json"), cwd / "favorites.json");
  set_plugin_path(r);
  EXPECT_STREQ(std::getenv("VLC_PLUGIN_PATH"), "/somewhere/else");

  unsetenv("VLC_PLUGIN_PATH");
  set_plugin_path(r);
  EXPECT_EQ(std::getenv("VLC_PLUGIN_PATH"), nullptr);
}

TEST_F(ResourceDirTest, ARelativeWorkingDirectoryIsMadeAbsolute) {
  const fs::path before = fs::current_path();
  fs::current_path(root);
  const ResourceDir r = resolve_resource_dir(exe_dir, "work");
  fs::current_path(before);
  EXPECT_TRUE(r.dir.is_absolute());
  EXPECT_EQ(fs::weakly_canonical(r.dir), fs::weakly_canonical(cwd));
}

TEST_F(ResourceDirTest, InsideThePackageTheProgramsFolderCountsAndPluginsSitThere) {
  std::ofstream(exe_dir / PACKAGE_MARKER) << "";
  const ResourceDir r = resolve_resource_dir(exe_dir, cwd);
  EXPECT_TRUE(r.in_package);
  EXPECT_EQ(r.resource("logo.png"), exe_dir / "logo.png");
  set_plugin_path(r);
  ASSERT_NE(std::getenv("VLC_PLUGIN_PATH"), nullptr);
  EXPECT_EQ(fs::path(std::getenv("VLC_PLUGIN_PATH")), exe_dir / "plugins");
  unsetenv("VLC_PLUGIN_PATH");
}

TEST_F(ResourceDirTest, AMarkerThatIsAFolderDoesNotCount) {
  fs::create_directories(exe_dir / PACKAGE_MARKER);
  EXPECT_FALSE(resolve_resource_dir(exe_dir, cwd).in_package);
}

}  // namespace
}  // namespace kestro
