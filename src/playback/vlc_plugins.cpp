#include "playback/vlc_plugins.h"

#include <vlc/vlc.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "playback/stream_guard/blocked_schemes.h"

namespace kestro {

namespace {

#ifdef _WIN32
constexpr char PATH_SEPARATOR = ';';
constexpr const char* GUARD_FILE = "kestro_stream_guard_plugin.dll";
#else
constexpr char PATH_SEPARATOR = ':';
constexpr const char* GUARD_FILE = "libkestro_stream_guard_plugin.so";
#endif

// libVLC looks one level below each folder of its path too (plugins/access/...).
bool folder_holds_guard(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder / GUARD_FILE, ec)) return true;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_directory(ec) && std::filesystem::is_regular_file(it->path() / GUARD_FILE, ec))
      return true;
  }
  return false;
}

void set_plugin_path(const std::string& value) {
#ifdef _WIN32
  _putenv_s("VLC_PLUGIN_PATH", value.c_str());
#else
  setenv("VLC_PLUGIN_PATH", value.c_str(), 1);
#endif
}

struct FilterListDeleter {
  void operator()(libvlc_module_description_t* list) const {
    libvlc_module_description_list_release(list);
  }
};

}  // namespace

void add_stream_guard_to_plugin_path() {
  const char* current = std::getenv("VLC_PLUGIN_PATH");
  std::string path = current != nullptr ? current : "";
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t end = rest.find(PATH_SEPARATOR);
    const std::string_view folder = rest.substr(0, end);
    if (!folder.empty() && folder_holds_guard(std::filesystem::path(std::string(folder)))) return;
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
#ifdef KESTRO_STREAM_GUARD_BUILD_DIR
  // A program started from the build tree (tests, `make run`).
  if (!path.empty()) path += PATH_SEPARATOR;
  path += KESTRO_STREAM_GUARD_BUILD_DIR;
  set_plugin_path(path);
#endif
}

const char* missing_plugins(libvlc_instance_t* instance) {
  std::unique_ptr<libvlc_module_description_t, FilterListDeleter> filters(
      libvlc_audio_filter_list_get(instance));
  bool guard = false;
  for (const libvlc_module_description_t* f = filters.get(); f != nullptr; f = f->p_next) {
    if (f->psz_name != nullptr && f->psz_name == stream_guard::GUARD_MODULE_NAME) guard = true;
  }
  if (!guard) return "stream guard";
  libvlc_audio_output_t* outputs = libvlc_audio_output_list_get(instance);
  if (outputs == nullptr) return "engine";
  libvlc_audio_output_list_release(outputs);
  return nullptr;
}

}  // namespace kestro
