#include "catalogue/decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>

#include "catalogue/m3u/utf8.h"

namespace kestro {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

struct DetectorCloser {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};
using DetectorPtr = std::unique_ptr<UCharsetDetector, DetectorCloser>;

std::string_view trim(std::string_view s, std::string_view chars) {
  const std::size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(chars);
  return s.substr(first, last - first + 1);
}

// Every byte maps to one code point, so no converter is needed.
std::optional<std::string> latin1_to_utf8(std::string_view body, std::size_t max_text) {
  std::size_t high = 0;
  for (char c : body) high += static_cast<unsigned char>(c) >> 7;
  if (body.size() + high > max_text) return std::nullopt;
  if (high == 0) return std::string(body);
  std::string out(body.size() + high, '\0');
  char* o = out.data();
  for (char c : body) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      *o++ = c;
    } else {
      *o++ = static_cast<char>(0xC0 | (b >> 6));
      *o++ = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// ICU's own substitute callback writes U+001A for some single-byte charsets; we always want U+FFFD.
void substitute_replacement_character(const void* /*context*/, UConverterToUnicodeArgs* args,
                                      const char* /*bytes*/, int32_t /*length*/,
                                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  static const UChar REPLACEMENT = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &REPLACEMENT, 1, 0, err);
}

// Converts the whole body from `from` to UTF-8 with ICU; nothing past max_text bytes.
std::optional<std::string> icu_to_utf8(std::string_view body, UConverter* from,
                                       std::size_t max_text) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(from, substitute_replacement_character, nullptr, nullptr, nullptr, &err);
  ConverterPtr to(ucnv_open("UTF-8", &err));
  if (U_FAILURE(err) || !to) return std::string();

  std::string out(std::min(body.size() + body.size() / 2 + 16, max_text), '\0');
  char* target = out.data();
  const char* source = body.data();
  const char* const source_end = body.data() + body.size();
  UChar pivot[4096];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  UBool reset = true;
  for (;;) {
    err = U_ZERO_ERROR;
    ucnv_convertEx(to.get(), from, &target, out.data() + out.size(), &source, source_end, pivot,
                   &pivot_source, &pivot_target, pivot + std::size(pivot), reset, true, &err);
    reset = false;
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
    if (out.size() >= max_text) return std::nullopt;
    const std::size_t used = static_cast<std::size_t>(target - out.data());
    out.resize(out.size() > max_text / 2 ? max_text : out.size() * 2);
    target = out.data() + used;
  }
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

std::optional<std::string> utf8_to_utf8(std::string_view body, std::size_t max_text) {
  if (is_valid_utf8(body)) {
    if (body.size() > max_text) return std::nullopt;
    return std::string(body);
  }
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr from(ucnv_open("UTF-8", &err));
  if (U_FAILURE(err) || !from) return std::string();
  return icu_to_utf8(body, from.get(), max_text);
}

std::string detect_charset(std::string_view body) {
  UErrorCode err = U_ZERO_ERROR;
  DetectorPtr detector(ucsdet_open(&err));
  if (U_FAILURE(err) || !detector) return "UTF-8";
  const auto length = static_cast<int32_t>(std::min<std::size_t>(body.size(), INT32_MAX));
  ucsdet_setText(detector.get(), body.data(), length, &err);
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &err);
  if (U_FAILURE(err) || match == nullptr) return "UTF-8";
  const char* name = ucsdet_getName(match, &err);
  if (U_FAILURE(err) || name == nullptr || *name == '\0') return "UTF-8";
  return name;
}

std::optional<std::string> decode_as(std::string_view body, const std::string& charset,
                                     std::size_t max_text) {
  UErrorCode err = U_ZERO_ERROR;
  // ucnv_open("") would open the process default converter, not "unknown".
  ConverterPtr from(charset.empty() ? nullptr : ucnv_open(charset.c_str(), &err));
  if (U_FAILURE(err) || !from) return utf8_to_utf8(body, max_text);
  err = U_ZERO_ERROR;
  const char* canonical = ucnv_getName(from.get(), &err);
  if (U_SUCCESS(err) && canonical != nullptr) {
    if (std::strcmp(canonical, "UTF-8") == 0) return utf8_to_utf8(body, max_text);
    if (std::strcmp(canonical, "ISO-8859-1") == 0) return latin1_to_utf8(body, max_text);
  }
  return icu_to_utf8(body, from.get(), max_text);
}

}  // namespace

std::string charset_for_content_type(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  const std::string_view media_type = trim(content_type.substr(0, semicolon), " \t");
  std::string charset;
  bool has_charset = false;
  std::string_view params =
      semicolon == std::string_view::npos ? std::string_view{} : content_type.substr(semicolon + 1);
  while (!params.empty()) {
    const std::size_t next = params.find(';');
    const std::string_view param = params.substr(0, next);
    params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!ascii_iequals(trim(param.substr(0, eq), " \t"), "charset")) continue;
    // The last charset parameter wins; surrounding quotes of either kind are not part of it.
    charset = std::string(trim(param.substr(eq + 1), " \t\"'"));
    has_charset = true;
  }
  if (has_charset) return charset.empty() ? std::string("UTF-8") : charset;
  if (media_type.find("text") != std::string_view::npos) return "ISO-8859-1";
  if (media_type.find("application/json") != std::string_view::npos) return "UTF-8";
  return {};
}

namespace {

// Decodes `body`; when `owned` is given (it holds the same bytes) and the text is the body
// itself, the owned buffer is moved out instead of copied. Nothing when the text would pass
// max_text bytes or memory runs out.
std::optional<std::string> decode(std::string_view body, std::string_view content_type,
                                  std::string* owned, std::size_t max_text) {
  if (body.empty()) return std::string();
  try {
    std::string charset = charset_for_content_type(content_type);
    const bool detected = charset.empty();
    bool as_utf8 = false;
    std::size_t mark = 0;  // the bytes before the text of an undeclared UTF-8 body
    if (detected) {
      // The detector is unreliable on ASCII and short texts, and UTF-8 is by far the common case.
      if (const std::optional<std::string_view> utf8 = undeclared_utf8_text(body)) {
        as_utf8 = true;
        mark = body.size() - utf8->size();
      } else {
        charset = detect_charset(body);
      }
    } else if (owned != nullptr && ascii_iequals(charset, "utf-8") && is_valid_utf8(body)) {
      as_utf8 = true;
    }
    if (as_utf8 && body.size() > max_text) return std::nullopt;
    std::optional<std::string> text = !as_utf8           ? decode_as(body, charset, max_text)
                                      : owned != nullptr ? std::move(*owned)
                                                         : std::string(body);
    if (text && as_utf8) {
      text->erase(0, mark);
    } else if (text && detected) {
      // A detected encoding's own byte order mark comes out of the converter as U+FEFF: the
      // same choice, not text.
      text->erase(0, byte_order_mark_size(*text));
    }
    return text;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

constexpr std::size_t UNBOUNDED = static_cast<std::size_t>(-1);

}  // namespace

std::string decode_body(std::string_view body, std::string_view content_type) {
  return decode(body, content_type, nullptr, UNBOUNDED).value_or(std::string());
}

std::string decode_owned_body(std::string body, std::string_view content_type) {
  const std::string_view view = body;
  return decode(view, content_type, &body, UNBOUNDED).value_or(std::string());
}

std::optional<std::string> decode_owned_body_within(std::string body, std::string_view content_type,
                                                    std::size_t max_text) {
  const std::string_view view = body;
  return decode(view, content_type, &body, max_text);
}

}  // namespace kestro
