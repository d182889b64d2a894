#include "shell/resource_dir.h"

#include <cstdlib>
#include <system_error>

#include "shell/constants.h"

// The installed layout as CMake laid it out (cmake/install_dirs.cmake); the defaults are its own.
#ifndef KESTRO_DATADIR_FROM_BIN
#define KESTRO_DATADIR_FROM_BIN "../share/kestro-tv"
#endif
#ifndef KESTRO_PLUGINDIR_FROM_BIN
#define KESTRO_PLUGINDIR_FROM_BIN "../lib/kestro-tv/plugins"
#endif

namespace kestro {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string_view installed_data_from_bin() { return KESTRO_DATADIR_FROM_BIN; }
std::string_view installed_plugins_from_bin() { return KESTRO_PLUGINDIR_FROM_BIN; }

UserDirs UserDirs::from_environment() {
  return {environment("XDG_DATA_HOME"), environment("HOME")};
}

fs::path user_data_dir(const UserDirs& user) {
  const fs::path xdg(user.xdg_data_home);
  if (xdg.is_absolute()) return xdg / "kestro-tv";
  if (user.home.empty()) return {};
  return fs::path(user.home) / ".local" / "share" / "kestro-tv";
}

ResourceDir resolve_resource_dir(const fs::path& exe_dir, const fs::path& cwd,
                                 const UserDirs& user) {
  std::error_code ec;
  if (!exe_dir.empty()) {
    const fs::path here = fs::absolute(exe_dir, ec);
    if (fs::is_regular_file(here / PACKAGE_MARKER, ec)) {
      return {here, ResourceKind::package, here / FAV_FILE_NAME, false, here / "plugins"};
    }
    const fs::path data = (here / installed_data_from_bin()).lexically_normal();
    if (fs::is_regular_file(data / INSTALLED_MARKER, ec)) {
      const fs::path plugins = (here / installed_plugins_from_bin()).lexically_normal();
      const fs::path own = user_data_dir(user);
      // Without a home folder there is no place of the user's: the shared folder is named, and
      // a save there fails with a message as for any folder that refuses it.
      if (own.empty()) return {data, ResourceKind::installed, data / FAV_FILE_NAME, false, plugins};
      return {data, ResourceKind::installed, own / FAV_FILE_NAME, true, plugins};
    }
  }
  const fs::path dir = fs::absolute(cwd, ec);
  return {dir, ResourceKind::working_dir, dir / FAV_FILE_NAME, false, {}};
}

void set_plugin_path(const ResourceDir& resources) {
  if (resources.plugins.empty()) return;
  const std::string plugins = resources.plugins.string();
#ifdef _WIN32
  _putenv_s("VLC_PLUGIN_PATH", plugins.c_str());
#else
  setenv("VLC_PLUGIN_PATH", plugins.c_str(), 1);
#endif
}

}  // namespace kestro
