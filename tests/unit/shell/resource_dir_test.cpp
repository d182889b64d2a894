// Where the data files are looked for and where the favourites are kept: beside the program in
// its portable package, the installed data folder and the user's own data folder for an
// installation, else the current directory; the engine's plug-in path is set only for the first
// two.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/constants.h"
#include "shell/resource_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// The process id keeps test processes running side by side out of each other's folders. The paths
// build on one another, so the members must stay in this order: root, then exe_dir, then the two
// derived from it.
struct ResourceDirTest : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("kestro-res-" + std::to_string(::getpid()));
  fs::path exe_dir = root / "prefix" / "bin";
  // The result is compared as text, so the ".." has to be folded away:
  // prefix/bin/../share/kestro-tv becomes prefix/share/kestro-tv. This works without the folder
  // existing.
  fs::path data_dir = (exe_dir / installed_data_from_bin()).lexically_normal();
  fs::path plugins_dir = (exe_dir / installed_plugins_from_bin()).lexically_normal();
  fs::path cwd = root / "work";
  // data_dir is left out on purpose: a test that wants the installed layout has to create it.
  void SetUp() override {
    fs::create_directories(exe_dir);
    fs::create_directories(cwd);
  }
  void TearDown() override { fs::remove_all(root); }
};

// What is put at the two marker paths before a case runs. The folder variants create a directory
// under the marker's name, which must not count as the marker.
enum class Marker {
  none,
  package,
  installed,
  both,
  package_folder,
  installed_folder,
  data_without_marker
};

// make_folder is true only in the rows where the favourites go into the user's own data folder;
// beside the program, in the installed data folder or in the current directory it is false.
struct Case {
  const char* name;
  Marker marker;
  UserDirs user;
  // Expected, with "exe", "data", "cwd" and "plugins" standing for the test's folders.
  ResourceKind kind;
  const char* dir;
  std::string favorites;
  bool make_folder;
  const char* plugins;  // "" for none
};

TEST_F(ResourceDirTest, TheLayoutAroundTheProgramDecides) {
  // The installed layout as cmake/install_dirs.cmake lays it out by default.
  EXPECT_EQ(installed_data_from_bin(), "../share/kestro-tv");
  EXPECT_EQ(installed_plugins_from_bin(), "../lib/kestro-tv/plugins");

  // The fields are XDG_DATA_HOME, then the home folder. With the first one empty, the expected
  // path is built from the second: /home/u/.local/share/kestro-tv.
  const UserDirs xdg{"/xdg/data", "/home/u"};
  const UserDirs home_only{"", "/home/u"};
  const std::vector<Case> cases = {
      {"build tree or anywhere else", Marker::none, xdg, ResourceKind::working_dir, "cwd",
       "cwd/favorites.json", false, ""},
      {"portable package", Marker::package, xdg, ResourceKind::package, "exe", "exe/favorites.json",
       false, "exe/plugins"},
      {"portable marker wins over an installed data folder", Marker::both, xdg,
       ResourceKind::package, "exe", "exe/favorites.json", false, "exe/plugins"},
      {"installed, XDG_DATA_HOME set", Marker::installed, xdg, ResourceKind::installed, "data",
       "/xdg/data/kestro-tv/favorites.json", true, "plugins"},
      {"installed, XDG_DATA_HOME unset", Marker::installed, home_only, ResourceKind::installed,
       "data", "/home/u/.local/share/kestro-tv/favorites.json", true, "plugins"},
      {"installed, XDG_DATA_HOME relative (ignored, as XDG says)",
       Marker::installed,
       {"rel/data", "/home/u"},
       ResourceKind::installed,
       "data",
       "/home/u/.local/share/kestro-tv/favorites.json",
       true,
       "plugins"},
      {"installed, neither variable: no folder of the user's",
       Marker::installed,
       {"", ""},
       ResourceKind::installed,
       "data",
       "data/favorites.json",
       false,
       "plugins"},
      {"portable marker that is a folder", Marker::package_folder, xdg, ResourceKind::working_dir,
       "cwd", "cwd/favorites.json", false, ""},
      {"installed marker that is a folder", Marker::installed_folder, xdg,
       ResourceKind::working_dir, "cwd", "cwd/favorites.json", false, ""},
      {"data folder without its marker", Marker::data_without_marker, xdg,
       ResourceKind::working_dir, "cwd", "cwd/favorites.json", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a clean layout. remove_all copes with a marker left as a file or as a
    // folder, and with none at all.
    fs::remove_all(exe_dir / PACKAGE_MARKER);
    fs::remove_all(data_dir);
    fs::create_directories(data_dir);
    // The data folder and its logo are there in every case, so only the marker can make the layout
    // an installed one.
    std::ofstream(data_dir / LOGO_FILE) << "picture";
    if (c.marker == Marker::package || c.marker == Marker::both) {
      // Opening the stream creates the file, and an empty one is enough: what counts is that the
      // marker exists as a file.
      std::ofstream(exe_dir / PACKAGE_MARKER) << "";
    }
    if (c.marker == Marker::installed || c.marker == Marker::both) {
      std::ofstream(data_dir / INSTALLED_MARKER) << "";
    }
    if (c.marker == Marker::package_folder) fs::create_directory(exe_dir / PACKAGE_MARKER);
    if (c.marker == Marker::installed_folder) fs::create_directory(data_dir / INSTALLED_MARKER);

    // Turns a table entry into a real path: "exe" gives exe_dir and "exe/plugins" gives exe_dir /
    // "plugins". Text that starts with no known name, such as
    // "/xdg/data/kestro-tv/favorites.json", is returned unchanged.
    const auto place = [&](const std::string& text) {
      for (const auto& [name, folder] : {std::pair<std::string, fs::path>{"exe", exe_dir},
                                         {"data", data_dir},
                                         {"cwd", cwd},
                                         {"plugins", plugins_dir}}) {
        if (text == name) return folder;
        // The slash is cut off with the name, because appending a path that begins with one would
        // replace the folder instead of extending it.
        if (text.rfind(name + "/", 0) == 0) return folder / text.substr(name.size() + 1);
      }
      return fs::path(text);
    };
    const ResourceDir r = resolve_resource_dir(exe_dir, cwd, c.user);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.dir, place(c.dir));
    EXPECT_EQ(r.resource(LOGO_FILE), place(c.dir) / LOGO_FILE);
    EXPECT_EQ(r.favorites, place(c.favorites));
    EXPECT_EQ(r.make_favorites_folder, c.make_folder);
    EXPECT_EQ(r.plugins, std::string(c.plugins).empty() ? fs::path() : place(c.plugins));
  }
}

TEST_F(ResourceDirTest, ARelativeWorkingDirectoryIsMadeAbsolute) {
  // The current directory belongs to the whole process, so it is changed just for the call and put
  // back before anything is checked.
  const fs::path before = fs::current_path();
  fs::current_path(root);
  const ResourceDir r = resolve_resource_dir(exe_dir, "work", UserDirs{});
  fs::current_path(before);
  EXPECT_TRUE(r.dir.is_absolute());
  // The temporary folder may be reached through a symbolic link, and the current directory may
  // then be reported under its resolved name; both sides are resolved before comparing.
  EXPECT_EQ(fs::weakly_canonical(r.dir), fs::weakly_canonical(cwd));
  EXPECT_EQ(r.favorites, r.dir / FAV_FILE_NAME);
}

// Goes through the three layouts in turn on one folder tree: no marker, installed marker, then
// both markers. The files add up from step to step.
TEST_F(ResourceDirTest, ThePluginPathIsSetOnlyWhereThereIsAFolderForIt) {
  setenv("VLC_PLUGIN_PATH", "/somewhere/else", 1);
  set_plugin_path(resolve_resource_dir(exe_dir, cwd, UserDirs{}));
  EXPECT_STREQ(std::getenv("VLC_PLUGIN_PATH"), "/somewhere/else");
  // With no value to begin with, the working directory layout must not create one either.
  unsetenv("VLC_PLUGIN_PATH");
  set_plugin_path(resolve_resource_dir(exe_dir, cwd, UserDirs{}));
  EXPECT_EQ(std::getenv("VLC_PLUGIN_PATH"), nullptr);

  // An ofstream does not create missing folders, so data_dir has to exist before the marker is
  // written.
  fs::create_directories(data_dir);
  std::ofstream(data_dir / INSTALLED_MARKER) << "";
  // A value set beforehand shows that the installed layout replaces it, where the working
  // directory layout kept it.
  setenv("VLC_PLUGIN_PATH", "/somewhere/else", 1);
  set_plugin_path(resolve_resource_dir(exe_dir, cwd, UserDirs{}));
  ASSERT_NE(std::getenv("VLC_PLUGIN_PATH"), nullptr);
  EXPECT_EQ(fs::path(std::getenv("VLC_PLUGIN_PATH")), plugins_dir);

  // The installed marker is still in place, so this also shows the portable package taking
  // precedence for the plug-in path.
  std::ofstream(exe_dir / PACKAGE_MARKER) << "";
  set_plugin_path(resolve_resource_dir(exe_dir, cwd, UserDirs{}));
  ASSERT_NE(std::getenv("VLC_PLUGIN_PATH"), nullptr);
  EXPECT_EQ(fs::path(std::getenv("VLC_PLUGIN_PATH")), exe_dir / "plugins");
  // TearDown deletes these folders, so the variable must not go on pointing into them for later
  // tests in this process.
  unsetenv("VLC_PLUGIN_PATH");
}

TEST(UserDataDir, FromTheEnvironment) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Copied before setenv can invalidate the pointer; xdg itself is used afterwards only to tell
  // unset from empty.
  const std::string saved = xdg != nullptr ? xdg : "";
  setenv("XDG_DATA_HOME", "/x/y", 1);
  EXPECT_EQ(UserDirs::from_environment().xdg_data_home, "/x/y");
  EXPECT_EQ(user_data_dir(UserDirs::from_environment()), fs::path("/x/y/kestro-tv"));
  unsetenv("XDG_DATA_HOME");
  // An unset variable reads as an empty string, the same value the layout cases use for a missing
  // XDG_DATA_HOME.
  EXPECT_EQ(UserDirs::from_environment().xdg_data_home, "");
  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (xdg != nullptr) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace kestro
