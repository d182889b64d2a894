#pragma once

#include <string_view>

namespace kestro {

// Groups the program under its own identity in the Windows taskbar; a no-op elsewhere.
// Failures (an old Windows without the function included) are ignored.
void set_taskbar_identity(std::string_view app_user_model_id) noexcept;

}  // namespace kestro
