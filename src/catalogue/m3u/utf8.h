#pragma once
// UTF-8 checks that need no converter: the common case of a playlist, read without ICU.

#include <cstddef>
#include <string_view>

namespace kestro {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the byte order mark (U+FEFF in UTF-8) that `text` starts with, else 0: a body that
// chose its own encoding carries it as that choice, not as text.
std::size_t byte_order_mark_size(std::string_view text);

}  // namespace kestro
