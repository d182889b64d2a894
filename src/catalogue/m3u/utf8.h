#pragma once
// Text rules that need no converter: the UTF-8 checks of a playlist's common case, read without
// ICU, and the one ASCII case-insensitive compare of protocol words.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestro {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the byte order mark (U+FEFF in UTF-8) that `text` starts with, else 0: a body that
// chose its own encoding carries it as that choice, not as text.
std::size_t byte_order_mark_size(std::string_view text);

// The text of a body that names no charset, when the body is UTF-8 (the common case of a
// playlist): the body without its byte order mark, which chose the encoding and is not text (kept,
// it would hide the title on a playlist's first line). Nothing when the body is not valid UTF-8:
// then the charset detector decides. The one reading of such a body, with ICU or without.
std::optional<std::string_view> undeclared_utf8_text(std::string_view body);

// Equal when only the case of ASCII letters differs; every other byte must match exactly. For
// protocol words (URL schemes, charset names): a locale's own case mapping must never make another
// letter match, nor a non-ASCII byte.
bool ascii_iequals(std::string_view a, std::string_view b);

// True when `text` starts with `prefix`, compared as ascii_iequals does.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace kestro
