/*
 * Turns a Message into the bytes of one packet and back, and converts between a message's plain
 * fields and PlayerSettings. encode() and decode() are mirrored switches over the type: a body's
 * fields must be written and read in the same order, since nothing in the packet names them. The
 * Writer and the Reader remember a failure instead of reporting it at once, so the switches run on
 * and the last step turns it into an empty string or nullopt.
 */
#include "playback/player_protocol.h"

#include "catalogue/m3u/utf8.h"

namespace kestro::player_protocol {

namespace {

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { unsigned_le(v, 2); }
  void u32(std::uint32_t v) { unsigned_le(v, 4); }
  void u64(std::uint64_t v) { unsigned_le(v, 8); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void text(std::string_view s) {
    // Tested before the size is narrowed to 32 bits and before the bytes are copied; the limit on
    // the whole packet is left to finish().
    if (s.size() > MAX_MESSAGE) {
      too_long_ = true;
      return;
    }
    u32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  // Empty cannot be mistaken for a packet, since even a message without a body has its 8 header
  // bytes.
  std::string finish() { return too_long_ || out_.size() > MAX_MESSAGE ? std::string() : out_; }

 private:
  void unsigned_le(std::uint64_t v, int bytes) {
    // Lowest byte first whatever the host's own order: 0x0102 in two bytes goes out as 02 01.
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
  bool too_long_ = false;
};

// Every read checks what is left first; a failed read leaves the reader failed for good.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(unsigned_le(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(unsigned_le(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_le(4)); }
  std::uint64_t u64() { return unsigned_le(8); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::string text() {
    const std::uint32_t size = u32();
    // A failed u32() returns 0, which would pass for an empty text, so failed_ is tested as well
    // as the size.
    if (failed_ || size > in_.size()) {
      failed_ = true;
      return {};
    }
    std::string s(in_.substr(0, size));
    in_.remove_prefix(size);
    return s;
  }
  std::size_t left() const { return in_.size(); }
  bool done_exactly() const { return !failed_ && in_.empty(); }
  bool failed() const { return failed_; }

 private:
  std::uint64_t unsigned_le(std::size_t bytes) {
    if (failed_ || in_.size() < bytes) {
      failed_ = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      // Through unsigned char first: where char is signed, a byte of 0xFF would otherwise widen to
      // all ones and spoil the higher bytes.
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[i])) << (8 * i);
    }
    in_.remove_prefix(bytes);
    return v;
  }
  // A view of the caller's packet, which must outlive the reader; text() returns copies.
  std::string_view in_;
  bool failed_ = false;
};

// Relies on the Type values having no gaps from hello to settings; a type added after settings
// must become the upper bound here.
bool known(std::uint8_t type) {
  return type >= static_cast<std::uint8_t>(Type::hello) &&
         type <= static_cast<std::uint8_t>(Type::settings);
}

void write_settings(Writer& w, const Message& m) {
  w.i32(m.volume);
  w.i32(m.mute);
  w.u64(m.window);
  w.i32(m.input);
}

void read_settings(Reader& r, Message& m) {
  m.volume = r.i32();
  m.mute = r.i32();
  m.window = r.u64();
  m.input = r.i32();
}

}  // namespace

// Any negative number counts as not given, not just -1, and any positive mute or input as true.
PlayerSettings settings_of(const Message& m) {
  PlayerSettings settings;
  if (m.window != 0) settings.window = static_cast<std::uintptr_t>(m.window);
  if (m.input >= 0) settings.input = m.input != 0;
  if (m.volume >= 0) settings.volume = m.volume;
  if (m.mute >= 0) settings.mute = m.mute != 0;
  return settings;
}

// A window of 0 or a negative volume is not told apart from an absent one once it is in the
// message.
void put_settings(Message& m, const PlayerSettings& settings) {
  m.window = settings.window ? static_cast<std::uint64_t>(*settings.window) : 0;
  m.input = settings.input ? (*settings.input ? 1 : 0) : -1;
  m.volume = settings.volume ? *settings.volume : -1;
  m.mute = settings.mute ? (*settings.mute ? 1 : 0) : -1;
}

std::string encode(const Message& m) {
  Writer w;
  w.u16(VERSION);
  w.u8(static_cast<std::uint8_t>(m.type));
  w.u8(0);
  w.u32(m.id);
  switch (m.type) {
    case Type::hello:
    case Type::set_volume:
    case Type::set_mute:
    case Type::set_input:
    case Type::value:
      w.i32(m.number);
      break;
    case Type::set_media:
      w.text(m.url);
      // The count travels in 16 bits: 65536 options would be announced as 0.
      if (m.options.size() > 0xFFFF) return {};
      w.u16(static_cast<std::uint16_t>(m.options.size()));
      for (const std::string& option : m.options) w.text(option);
      write_settings(w, m);
      break;
    case Type::settings:
      write_settings(w, m);
      break;
    case Type::bind_window:
      w.u64(m.window);
      break;
    case Type::devices:
      w.u8(m.devices ? 1 : 0);
      if (m.devices) {
        w.u32(static_cast<std::uint32_t>(m.devices->size()));
        for (const auto& description : *m.devices) {
          w.u8(description ? 1 : 0);
          // An absent description still writes an empty text, so an entry takes at least five
          // bytes, which decode() counts on.
          w.text(description ? *description : std::string_view());
        }
      }
      break;
    case Type::play:
    case Type::pause:
    case Type::get_volume:
    case Type::get_mute:
    case Type::get_state:
    case Type::get_devices:
    case Type::get_settings:
    case Type::end:
      break;
  }
  return w.finish();
}

std::optional<Message> decode(std::string_view packet) {
  if (packet.size() > MAX_MESSAGE) return std::nullopt;
  Reader r(packet);
  if (r.u16() != VERSION) return std::nullopt;
  const std::uint8_t type = r.u8();
  // The type is checked before it is cast to the enum, so the switch below meets named values
  // only.
  if (r.u8() != 0 || !known(type)) return std::nullopt;
  Message m;
  m.type = static_cast<Type>(type);
  m.id = r.u32();
  switch (m.type) {
    case Type::hello:
    case Type::set_volume:
    case Type::set_mute:
    case Type::set_input:
    case Type::value:
      m.number = r.i32();
      break;
    case Type::set_media: {
      m.url = r.text();
      const std::uint16_t count = r.u16();
      // Each option takes at least its four bytes of length: a larger count cannot be true.
      if (r.failed() || count > r.left() / 4) return std::nullopt;
      for (std::uint16_t i = 0; i < count && !r.failed(); ++i) m.options.push_back(r.text());
      read_settings(r, m);
      break;
    }
    case Type::settings:
      read_settings(r, m);
      break;
    case Type::bind_window:
      m.window = r.u64();
      break;
    case Type::devices: {
      const std::uint8_t listed = r.u8();
      if (listed > 1) return std::nullopt;
      if (listed == 1) {
        const std::uint32_t count = r.u32();
        // Five bytes is the smallest entry, a flag and a text length: with 12 bytes left, a count
        // of 3 is refused before anything is stored.
        if (r.failed() || count > r.left() / 5) return std::nullopt;
        // Made even for a count of 0, so that an empty list stays distinct from no list.
        m.devices.emplace();
        for (std::uint32_t i = 0; i < count && !r.failed(); ++i) {
          const std::uint8_t has = r.u8();
          std::string description = r.text();
          if (has > 1) return std::nullopt;
          m.devices->push_back(has == 1 ? std::optional<std::string>(std::move(description))
                                        : std::nullopt);
        }
      }
      break;
    }
    case Type::play:
    case Type::pause:
    case Type::get_volume:
    case Type::get_mute:
    case Type::get_state:
    case Type::get_devices:
    case Type::get_settings:
    case Type::end:
      break;
  }
  // Catches a read that failed anywhere above, as well as bytes left over after the body.
  if (!r.done_exactly()) return std::nullopt;
  return m;
}

}  // namespace kestro::player_protocol

namespace kestro {

bool is_stream_location(std::string_view url) {
  return ascii_istarts_with(url, "http://") || ascii_istarts_with(url, "https://");
}

}  // namespace kestro
