#pragma once
// Turning a downloaded playlist body into UTF-8 text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// Decodes `body` to UTF-8 using the response's Content-Type header value (empty when there was
// none): its charset parameter (quotes removed) when present; else ISO-8859-1 when the media type
// contains "text" (case-sensitive), UTF-8 when it contains "application/json"; else the encoding
// detected from the whole body (valid UTF-8 counts as UTF-8). An unknown charset name, or no
// detection result, decodes as UTF-8. Bytes that do not decode become U+FFFD. Never throws.
std::string decode_body(std::string_view body, std::string_view content_type);

// The same as decode_body(), but takes the body over: when the result is the body itself (valid
// UTF-8 to be read as UTF-8, the common case) its buffer is reused instead of copied.
std::string decode_owned_body(std::string body, std::string_view content_type);

// decode_owned_body() with a bound: nothing when the text would be longer than `max_text` bytes
// (or memory runs out), and no more than about `max_text` bytes are ever held for it.
std::optional<std::string> decode_owned_body_within(std::string body, std::string_view content_type,
                                                    std::size_t max_text);

// The charset that decode_body() would use for `content_type` before looking at the body: the
// charset parameter's value, "ISO-8859-1", "UTF-8", or empty when the body decides.
std::string charset_for_content_type(std::string_view content_type);

}  // namespace kestro
