// The stream guard must stand before every access and access_demux module that is installed: its
// shortcut list covers every scheme (and module name) they answer to, but http and https, and its
// score is above theirs. Each plug-in's descriptor is read as libVLC reads it, by calling its
// entry point with a recorder of the properties it declares.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "playback/stream_guard/blocked_schemes.h"

namespace kestro {
namespace {

// The few properties of vlc_plugin.h that matter here (their values are the plug-in ABI).
enum : int {
  MODULE_CREATE = 0,
  CONFIG_CREATE = 1,
  MODULE_SHORTCUT = 0x101,
  MODULE_CAPABILITY = 0x102,
  MODULE_SCORE = 0x103,
  MODULE_NAME = 0x107,
};

struct Module {
  std::string capability;
  int score = 0;
  std::vector<std::string> shortcuts;  // the module's name first, as libVLC has it
};

struct Plugin {
  std::string file;
  std::string name;
  std::vector<Module> modules;
};

int record(void* opaque, void* /*target*/, int property, ...) {
  static int config_item = 0;
  auto* plugin = static_cast<Plugin*>(opaque);
  va_list args;
  va_start(args, property);
  switch (property) {
    case MODULE_CREATE: {
      // A submodule starts with its plug-in's name, capability and score.
      Module module;
      if (!plugin->modules.empty()) {
        module = plugin->modules.front();
        module.shortcuts = {plugin->name};
      }
      plugin->modules.push_back(module);
      *va_arg(args, void**) = plugin;
      break;
    }
    case CONFIG_CREATE:
      static_cast<void>(va_arg(args, int));
      *va_arg(args, void**) = &config_item;
      break;
    case MODULE_NAME:
      plugin->name = va_arg(args, const char*);
      plugin->modules.back().shortcuts.insert(plugin->modules.back().shortcuts.begin(),
                                              plugin->name);
      break;
    case MODULE_SHORTCUT: {
      const auto count = va_arg(args, std::size_t);
      const char* const* list = va_arg(args, const char* const*);
      for (std::size_t i = 0; i < count; ++i)
        plugin->modules.back().shortcuts.emplace_back(list[i]);
      break;
    }
    case MODULE_CAPABILITY:
      plugin->modules.back().capability = va_arg(args, const char*);
      break;
    case MODULE_SCORE:
      plugin->modules.back().score = va_arg(args, int);
      break;
    default:
      break;
  }
  va_end(args);
  return 0;
}

// The descriptors of every plug-in under `root` (user interfaces left out: they pull in a GUI
// toolkit and take no input schemes).
std::vector<Plugin> read_plugins(const std::filesystem::path& root) {
  using Entry = int (*)(int (*)(void*, void*, int, ...), void*);
  std::vector<Plugin> plugins;
  for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = file.path().string();
    if (file.path().extension() != ".so" || path.find("/gui/") != std::string::npos) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) continue;
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vlc_entry__3_0_0f"));
    if (entry == nullptr) continue;
    Plugin plugin;
    plugin.file = file.path().filename().string();
    if (entry(record, &plugin) == 0) plugins.push_back(std::move(plugin));
  }
  return plugins;
}

bool takes_input(const Module& m) {
  return m.capability == "access" || m.capability == "access_demux";
}

TEST(StreamGuardCoverage, GuardStandsBeforeEveryInstalledInputModule) {
  const std::vector<Plugin> guard = read_plugins(KESTRO_STREAM_GUARD_BUILD_DIR);
  ASSERT_EQ(guard.size(), 1U);
  const std::set<std::string> blocked(std::begin(stream_guard::BLOCKED_SCHEMES),
                                      std::end(stream_guard::BLOCKED_SCHEMES));
  int guard_score = -1;
  std::set<std::string> guard_capabilities;
  for (const Module& m : guard.front().modules) {
    if (!takes_input(m)) continue;
    guard_capabilities.insert(m.capability);
    guard_score = m.score;
    const std::set<std::string> shortcuts(m.shortcuts.begin() + 1, m.shortcuts.end());
    EXPECT_EQ(shortcuts, blocked) << m.capability;
  }
  EXPECT_EQ(guard_capabilities, (std::set<std::string>{"access", "access_demux"}));

  const std::vector<Plugin> installed = read_plugins(KESTRO_VLC_PLUGINS_DIR);
  int input_modules = 0;
  for (const Plugin& plugin : installed) {
    for (const Module& m : plugin.modules) {
      if (!takes_input(m)) continue;
      ++input_modules;
      EXPECT_LT(m.score, guard_score) << plugin.file << " " << m.capability;
      for (const std::string& scheme : m.shortcuts) {
        if (stream_guard::allowed_scheme(scheme)) continue;
        EXPECT_TRUE(blocked.count(scheme) != 0)
            << plugin.file << " (" << m.capability << ") answers to \"" << scheme
            << "\", which the guard does not block";
      }
    }
  }
  // The http access, the https access, files, udp... on any libVLC installation.
  EXPECT_GT(input_modules, 10);
}

}  // namespace
}  // namespace kestro
