#pragma once
// Where the data files live, and where the favourites are kept:
//   - the portable package (its marker beside the executable): everything in the program's folder;
//   - an installation (the marker of its shared data folder, at the installed place relative to
//     the executable): pictures from that folder, favourites in the user's own data folder, since
//     the shared one is not the user's to write;
//   - anywhere else (the build tree among them): the current directory.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestro {

enum class ResourceKind { working_dir, package, installed };

struct ResourceDir {
  std::filesystem::path dir;  // absolute; the pictures
  ResourceKind kind = ResourceKind::working_dir;
  std::filesystem::path favorites;  // favorites.json
  // Whether the favourites' folder is made on the first save (the user's data folder may not
  // exist yet); elsewhere a missing folder is an error as for any file.
  bool make_favorites_folder = false;
  // The folder the engine's VLC_PLUGIN_PATH is set to; empty: the environment is left alone.
  std::filesystem::path plugins;

  std::filesystem::path resource(std::string_view name) const { return dir / name; }
};

// The installed layout, relative to the folder of the installed executable.
std::string_view installed_data_from_bin();
std::string_view installed_plugins_from_bin();

// What the user's data folder is made of: $XDG_DATA_HOME and $HOME, empty when unset.
struct UserDirs {
  std::string xdg_data_home;
  std::string home;

  static UserDirs from_environment();
};

// The user's own data folder for this program: $XDG_DATA_HOME/kestro-tv when that is an absolute
// path (the rule for XDG variables), else $HOME/.local/share/kestro-tv; empty without either.
std::filesystem::path user_data_dir(const UserDirs& user);

// exe_dir: the folder of the running executable; cwd: the current working directory.
ResourceDir resolve_resource_dir(const std::filesystem::path& exe_dir,
                                 const std::filesystem::path& cwd,
                                 const UserDirs& user = UserDirs::from_environment());

// Points the engine's plug-in search at resources.plugins, when there is one.
void set_plugin_path(const ResourceDir& resources);

}  // namespace kestro
