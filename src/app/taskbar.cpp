#include "app/taskbar.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace kestro {

void set_taskbar_identity([[maybe_unused]] std::string_view app_user_model_id) noexcept {
#ifdef _WIN32
  // Looked up at run time so that a shell32 without the function is simply skipped.
  HMODULE shell32 = LoadLibraryW(L"shell32.dll");
  if (shell32 == nullptr) return;
  using SetId = HRESULT(WINAPI*)(PCWSTR);
  auto set_id = reinterpret_cast<SetId>(
      reinterpret_cast<void*>(GetProcAddress(shell32, "SetCurrentProcessExplicitAppUserModelID")));
  if (set_id != nullptr) {
    const std::wstring id(app_user_model_id.begin(), app_user_model_id.end());
    set_id(id.c_str());
  }
  FreeLibrary(shell32);
#endif
}

}  // namespace kestro
