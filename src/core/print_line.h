#pragma once
// Where the core writes the program's own output lines (the app sends them to standard output).

#include <functional>
#include <string>

namespace kestro {

using PrintLine = std::function<void(const std::string&)>;

}  // namespace kestro
