// The messages between the window's process and a player: every type survives the round trip, and
// a packet that is not exactly a message of this version (cut short, too long, counts larger than
// what follows, another version, an unknown type) decodes to nothing, without reading past it.

#include "playback/player_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "playback/player_settings.h"
#include "support/lcg.h"

namespace kestro {
namespace {

namespace pp = player_protocol;

std::vector<pp::Message> one_of_each() {
  std::vector<pp::Message> all;
  for (auto type :
       {pp::Type::play, pp::Type::pause, pp::Type::get_volume, pp::Type::get_mute,
        pp::Type::get_state, pp::Type::get_devices, pp::Type::get_settings, pp::Type::end}) {
    all.push_back(pp::message(type, 7));
  }
  all.push_back(pp::message(pp::Type::hello, 0, 4242));
  all.push_back(pp::message(pp::Type::set_volume, 0, 65));
  all.push_back(pp::message(pp::Type::set_mute, 0, 1));
  all.push_back(pp::message(pp::Type::set_input, 0, 0));
  all.push_back(pp::message(pp::Type::value, 0xFFFFFFFF, -1));
  pp::Message media = pp::message(pp::Type::set_media);
  static constexpr char URL[] = "http://127.0.0.1:8080/live/\xE0\xA4\x95.m3u8?a=1&b=\0x";
  media.url = std::string(URL, sizeof URL - 1);  // with its NUL byte
  media.options = {":http-user-agent=Mozilla/5.0 (X11)", ":http-referrer=https://x.in/", ""};
  media.volume = 40;
  media.mute = 1;
  media.window = 0x1c00007;
  media.input = 0;
  all.push_back(media);
  pp::Message bare = pp::message(pp::Type::set_media);
  all.push_back(bare);  // nothing given: -1, window 0
  pp::Message bind = pp::message(pp::Type::bind_window);
  bind.window = 0xFFFFFFFFFFFFFFFFULL;
  all.push_back(bind);
  pp::Message devices = pp::message(pp::Type::devices, 3);
  devices.devices = std::vector<std::optional<std::string>>{"Default", std::nullopt, "", "\xFF"};
  all.push_back(devices);
  pp::Message no_list = pp::message(pp::Type::devices, 4);
  all.push_back(no_list);
  pp::Message empty_list = pp::message(pp::Type::devices, 5);
  empty_list.devices.emplace();
  all.push_back(empty_list);
  pp::Message settings = pp::message(pp::Type::settings, 6);
  settings.volume = 0;
  settings.mute = 0;
  settings.window = 0x1c00007;
  settings.input = 1;
  all.push_back(settings);
  all.push_back(pp::message(pp::Type::settings, 8));  // nothing asked
  return all;
}

TEST(PlayerProtocol, EveryMessageSurvivesTheRoundTrip) {
  for (const pp::Message& m : one_of_each()) {
    SCOPED_TRACE(static_cast<int>(m.type));
    const std::string packet = pp::encode(m);
    ASSERT_FALSE(packet.empty());
    ASSERT_LE(packet.size(), pp::MAX_MESSAGE);
    const auto back = pp::decode(packet);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
  }
}

// A player's settings cross in set_media and in the answer to get_settings: each field given or
// not, false and 0 included, arrives as it left.
TEST(PlayerProtocol, SettingsCrossAsTheyLeft) {
  const std::vector<PlayerSettings> table = {
      {},
      {.window = 0x1c00007},
      {.window = 0xFFFFFFFF, .input = false},
      {.input = true},
      {.volume = 0},
      {.volume = 150, .mute = false},
      {.mute = true},
      {.window = 1, .input = true, .volume = 37, .mute = true},
  };
  for (const PlayerSettings& settings : table) {
    for (pp::Type type : {pp::Type::set_media, pp::Type::settings}) {
      SCOPED_TRACE(static_cast<int>(type));
      pp::Message m = pp::message(type, 9);
      pp::put_settings(m, settings);
      const auto back = pp::decode(pp::encode(m));
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(pp::settings_of(*back) == settings);
    }
  }
}

// The next player's volume and mute are the newest player's answers; where it answers -1 (no
// audio output, gone, silent), what was last asked. Window and input are always as asked.
TEST(PlayerSettingsRule, AnswersFirstThenWhatWasAsked) {
  struct Case {
    PlayerSettings asked;
    int volume_now;
    int mute_now;
    PlayerSettings next;
  };
  const std::vector<Case> cases = {
      {{}, -1, -1, {}},
      {{}, 0, 0, {.volume = 0, .mute = false}},
      {{.volume = 40, .mute = true}, 65, 0, {.volume = 65, .mute = false}},
      {{.volume = 40, .mute = true}, -1, -1, {.volume = 40, .mute = true}},
      {{.volume = 40}, -1, 1, {.volume = 40, .mute = true}},
      {{.window = 7, .input = false}, 50, -1, {.window = 7, .input = false, .volume = 50}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(next_player_settings(c.asked, c.volume_now, c.mute_now) == c.next)
        << c.volume_now << " " << c.mute_now;
  }
}

// Every packet cut anywhere short of its end, or with a byte more, is not a message.
TEST(PlayerProtocol, CutOrLongerPacketsAreNotMessages) {
  for (const pp::Message& m : one_of_each()) {
    SCOPED_TRACE(static_cast<int>(m.type));
    const std::string packet = pp::encode(m);
    // Starts at 0, the empty packet, and stops one byte before the full size, the only length that
    // is valid.
    for (std::size_t size = 0; size < packet.size(); ++size) {
      EXPECT_FALSE(pp::decode(packet.substr(0, size)).has_value()) << size;
    }
    // The added byte is zero, so it fails only if the decoder insists on using up the whole
    // packet.
    EXPECT_FALSE(pp::decode(packet + '\0').has_value());
  }
}

TEST(PlayerProtocol, HeadersOfOtherVersionsAndTypesAreNotMessages) {
  const std::string play = pp::encode(pp::message(pp::Type::play));
  struct Case {
    const char* what;
    std::size_t at;
    char byte;
  };
  for (const Case& c :
       {Case{"version 2", 0, '\x02'}, Case{"version 256", 1, '\x01'}, Case{"version 0", 0, '\x00'},
        Case{"type 0", 2, '\x00'}, Case{"type 18", 2, '\x12'}, Case{"type 255", 2, '\xFF'},
        Case{"flags", 3, '\x01'}}) {
    SCOPED_TRACE(c.what);
    std::string packet = play;
    packet[c.at] = c.byte;
    EXPECT_FALSE(pp::decode(packet).has_value());
  }
}

// Lengths and counts are never trusted: each larger than what follows fails, none reads beyond.
TEST(PlayerProtocol, LengthsAndCountsLargerThanThePacketAreRefused) {
  pp::Message media = pp::message(pp::Type::set_media);
  media.url = "http://a/";
  media.options = {":x=1"};
  const std::string packet = pp::encode(media);
  // Returns a changed copy, so each call starts from the intact packet. The value is written low
  // byte first: 10 becomes 0A 00 00 00.
  const auto with_u32 = [&packet](std::size_t at, std::uint32_t v) {
    std::string p = packet;
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return p;
  };
  const std::size_t url_length = 8;
  EXPECT_FALSE(pp::decode(with_u32(url_length, 0xFFFFFFFF)).has_value());
  // One more than the 9 bytes of the URL. The packet still has that many bytes, so the length
  // alone looks possible; it swallows the first byte of the option count and shifts what comes
  // after.
  EXPECT_FALSE(pp::decode(with_u32(url_length, 10)).has_value());
  std::string many_options = packet;
  // 8 + 4 + 9 = 21: the count follows the URL's length field and its text. Setting two bytes to
  // 0xFF raises it from 1 to 65,535.
  const std::size_t count_at = url_length + 4 + media.url.size();
  many_options[count_at] = '\xFF';
  many_options[count_at + 1] = '\xFF';
  EXPECT_FALSE(pp::decode(many_options).has_value());

  pp::Message devices = pp::message(pp::Type::devices);
  devices.devices = std::vector<std::optional<std::string>>{"Default"};
  std::string listed = pp::encode(devices);
  std::string huge_count = listed;
  // Bytes 9 to 12 are the device count, here 4,294,967,295 with a single entry behind it. Byte 8,
  // changed below, is the flag before it.
  for (std::size_t i = 9; i < 13; ++i) huge_count[i] = '\xFF';
  EXPECT_FALSE(pp::decode(huge_count).has_value());
  std::string bad_flag = listed;
  bad_flag[8] = '\x02';
  EXPECT_FALSE(pp::decode(bad_flag).has_value());
}

TEST(PlayerProtocol, OversizedMessagesAreNeitherMadeNorRead) {
  pp::Message media = pp::message(pp::Type::set_media);
  // The filler alone is as long as the limit, so the message is too long whatever the other fields
  // take.
  media.url = "http://a/" + std::string(pp::MAX_MESSAGE, 'x');
  EXPECT_TRUE(pp::encode(media).empty());
  media.url = "http://a/";
  // The strings are empty, so it is their number that must make encode refuse.
  media.options.assign(70000, "");
  EXPECT_TRUE(pp::encode(media).empty());
  std::string packet = pp::encode(pp::message(pp::Type::play));
  packet.resize(pp::MAX_MESSAGE + 1, '\0');
  EXPECT_FALSE(pp::decode(packet).has_value());
}

// Random bytes, and valid packets with random bytes changed: decoding returns (ASan and UBSan
// builds check that it stays inside the packet) and whatever it decodes encodes back the same.
TEST(PlayerProtocol, RandomBytesNeverCrashTheDecoder) {
  testing::Lcg random(24);
  const std::vector<pp::Message> all = one_of_each();
  for (int round = 0; round < 20000; ++round) {
    std::string packet;
    // Even rounds use 0 to 63 random bytes; odd rounds change up to three bytes of a valid packet,
    // which gets further into the decoder than pure noise.
    if (round % 2 == 0) {
      packet.resize(random.next() % 64);
      for (char& c : packet) c = static_cast<char>(random.next());
    } else {
      packet = pp::encode(all[random.next() % all.size()]);
      for (int k = 0; k < 3; ++k)
        packet[random.next() % packet.size()] = static_cast<char>(random.next());
    }
    const auto decoded = pp::decode(packet);
    if (decoded) {
      // Holds only if each message has a single encoding: a decoder that let a stray flag or spare
      // byte through would fail here.
      EXPECT_EQ(pp::encode(*decoded), packet);
    }
  }
}

TEST(StreamLocation, OnlyHttpAndHttpsStartAPlayer) {
  for (const char* yes : {"http://host/x", "https://host/x", "HTTP://host/x", "hTtPs://host/x",
                          "http://", "https://[::1]:8443/live.m3u8"}) {
    EXPECT_TRUE(is_stream_location(yes)) << yes;
  }
  for (const char* no :
       {"http/dump://host/x", "HTTP/avformat://host/x", "http,file://host/x",
        "https/ffmpeg://host/x", "file:///etc/passwd", " http://host/x", "http:/host/x",
        "http:host", "httpx://host", "ftp://host/x", "", "h", "udp://@:1234", "vlc://quit"}) {
    EXPECT_FALSE(is_stream_location(no)) << no;
  }
}

}  // namespace
}  // namespace kestro
