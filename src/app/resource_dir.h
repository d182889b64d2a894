#pragma once
// Where the data files live: beside the program inside its package, else the current directory.

#include <filesystem>
#include <string_view>

namespace kestro {

struct ResourceDir {
  std::filesystem::path dir;  // absolute
  bool in_package = false;

  std::filesystem::path resource(std::string_view name) const { return dir / name; }
};

// exe_dir: the folder of the running executable; cwd: the current working directory.
ResourceDir resolve_resource_dir(const std::filesystem::path& exe_dir,
                                 const std::filesystem::path& cwd);

// Inside the package the engine's plug-ins sit in its "plugins" folder; outside it the
// environment is left as it is.
void set_plugin_path(const ResourceDir& resources);

}  // namespace kestro
