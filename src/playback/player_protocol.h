#pragma once
// The messages between the window's process and a player process (src/player/), one message a
// packet of a SOCK_SEQPACKET socket pair, so that a packet is always one whole message. Encoding
// and decoding only: no sockets here, and nothing that trusts what it reads.
//
// clang-format off
// (it would reflow the table's rows into each other)
//
// Every packet starts with an 8-byte header, then the body of its type; integers little-endian,
// a text a u32 byte count and the bytes (no terminator, any bytes):
//
//   u16 version (VERSION)   u8 type   u8 0   u32 id (0, or the number of a question and its answer)
//
//   type          direction        body                           what it does
//   hello         player > window  i32 pid                        the player is ready; sent once
//   set_media     window > player  text url, u16 n, n x text      the stream, its options
//                                  option, i32 volume, i32 mute,  (":name=value"), and what the
//                                  u64 window, i32 input          player starts with (-1, and
//                                                                 window 0: not given)
//   play, pause   window > player  -                              as libVLC's calls
//   set_volume    window > player  i32 percent
//   set_mute      window > player  i32 0 or 1
//   bind_window   window > player  u64 X11 window id
//   set_input     window > player  i32 0 or 1                     libVLC's pointer and key input
//   get_volume    window > player  -    (id)                      answered by `value`
//   get_mute      window > player  -    (id)                      answered by `value`
//   get_state     window > player  -    (id)                      answered by `value`: PlayerState
//   get_devices   window > player  -    (id)                      answered by `devices`
//   end           window > player  -                              the player ends at once (_exit)
//   value         player > window  i32                            answer to the question of its id
//   devices       player > window  u8 listed, u32 n, n x (u8 has  listed 0: libVLC gave no list
//                                  description, text)
//   get_settings  window > player  -    (id)                      answered by `settings`
//   settings      player > window  i32 volume, i32 mute,          what its player was asked since
//                                  u64 window, i32 input          it was made (-1, window 0: not)
//
// A packet of another version, an unknown type, a body too short or too long for its type, or a
// count larger than what follows is not a message: decode() says nullopt, and the receiver drops
// it. A player never answers a question it did not decode, so the window's wait for it runs out.
// clang-format on

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playback/player_settings.h"

namespace kestro::player_protocol {

inline constexpr std::uint16_t VERSION = 1;
// The largest packet either side sends or accepts; a stream location longer than this (with its
// options) cannot be played.
inline constexpr std::size_t MAX_MESSAGE = 64 * 1024;

enum class Type : std::uint8_t {
  hello = 1,
  set_media = 2,
  play = 3,
  pause = 4,
  set_volume = 5,
  set_mute = 6,
  bind_window = 7,
  set_input = 8,
  get_volume = 9,
  get_mute = 10,
  get_state = 11,
  get_devices = 12,
  end = 13,
  value = 14,
  devices = 15,
  get_settings = 16,
  settings = 17,
};

struct Message {
  Type type = Type::end;
  std::uint32_t id = 0;
  // hello: the pid; set_volume, set_mute, set_input, value: the number.
  std::int32_t number = 0;
  // set_media
  std::string url;
  std::vector<std::string> options;
  // set_media and settings: a player's settings (settings_of, put_settings)
  std::int32_t volume = -1;
  std::int32_t mute = -1;
  std::int32_t input = -1;
  // set_media and settings (0: none), bind_window
  std::uint64_t window = 0;
  // devices: nullopt when the player's engine lists none; a description may be absent.
  std::optional<std::vector<std::optional<std::string>>> devices;

  bool operator==(const Message&) const = default;
};

// A message of the fields every type has.
inline Message message(Type type, std::uint32_t id = 0, std::int32_t number = 0) {
  Message m;
  m.type = type;
  m.id = id;
  m.number = number;
  return m;
}

// The settings a set_media or settings message carries (-1 and window 0: not given), and the
// message with them.
PlayerSettings settings_of(const Message& message);
void put_settings(Message& message, const PlayerSettings& settings);

// The packet for a message; empty when it would be longer than MAX_MESSAGE.
std::string encode(const Message& message);
// The message in a packet, or nullopt (see above).
std::optional<Message> decode(std::string_view packet);

}  // namespace kestro::player_protocol

namespace kestro {

// Whether a channel's location may start a player: it begins exactly with "http://" or "https://",
// the scheme in any letter case. "http/dump://", "HTTP/avformat://" or "http,file://" may not.
bool is_stream_location(std::string_view url);

}  // namespace kestro
