/*
 * Chooses the data folder by looking for a marker file beside the program, and points libVLC at
 * the packaged plug-ins.
 */
#include "app/resource_dir.h"

#include <cstdlib>
#include <system_error>

#include "app/constants.h"

namespace kestro {

ResourceDir resolve_resource_dir(const std::filesystem::path& exe_dir,
                                 const std::filesystem::path& cwd) {
  std::error_code ec;
  // With ec passed, a failed look-up does not throw but counts as no marker, leading to cwd.
  if (!exe_dir.empty() && std::filesystem::is_regular_file(exe_dir / PACKAGE_MARKER, ec)) {
    return {std::filesystem::absolute(exe_dir, ec), true};
  }
  return {std::filesystem::absolute(cwd, ec), false};
}

void set_plugin_path(const ResourceDir& resources) {
  if (!resources.in_package) return;
  const std::string plugins = (resources.dir / "plugins").string();
#ifdef _WIN32
  _putenv_s("VLC_PLUGIN_PATH", plugins.c_str());
#else
  setenv("VLC_PLUGIN_PATH", plugins.c_str(), 1);
#endif
}

}  // namespace kestro
