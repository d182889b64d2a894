// Run under `prlimit --as` (see CMakeLists.txt): the decoded text of a hostile body is bounded, and
// going past the bound fails the decode cleanly instead of growing the process until it aborts.
// An invalid UTF-8 byte becomes a three-byte U+FFFD, so such a body decodes to three times its
// size.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalogue/decode.h"

namespace kestro {
namespace {

constexpr std::size_t MIB = 1u << 20;
constexpr std::size_t MAX_TEXT = 256 * MIB;
const char* const UTF8 = "audio/x-mpegurl; charset=utf-8";

// 128 MiB of invalid bytes would need 384 MiB of text (and 576 MiB with a doubling buffer): past
// the cap, and past the address-space limit the test runs under.
TEST(DecodeLimit, TextPastTheCapFailsWithinTheMemoryLimit) {
  std::optional<std::string> text =
      decode_owned_body_within(std::string(128 * MIB, '\xFF'), UTF8, MAX_TEXT);
  EXPECT_FALSE(text.has_value());
  // The same for the other converters: ISO-8859-1 doubles high bytes, ICU's converters vary.
  EXPECT_FALSE(decode_owned_body_within(std::string(2 * MIB, '\xFF'), "text/plain", MIB));
  EXPECT_FALSE(
      decode_owned_body_within(std::string(2 * MIB, '\xFF'), "text/plain; charset=cp1251", MIB));
  EXPECT_FALSE(decode_owned_body_within(std::string(2 * MIB, 'a'), UTF8, MIB));
}

// Up to the cap the text is whole.
TEST(DecodeLimit, TextUpToTheCapDecodes) {
  const std::optional<std::string> text =
      decode_owned_body_within(std::string(80 * MIB, '\xFF'), UTF8, MAX_TEXT);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 240 * MIB);
  EXPECT_EQ(text->substr(0, 6), "\xEF\xBF\xBD\xEF\xBF\xBD");
  const std::optional<std::string> exact =
      decode_owned_body_within(std::string(MIB, '\xE9'), "text/plain", 2 * MIB);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 2 * MIB);
}

}  // namespace
}  // namespace kestro
