#pragma once
// One player process as the window's side sees it (Linux): its end of the socket pair, whether it
// is ready, and the rules by which its answers are read: a question left unanswered marks it
// stalled until the answer comes; its last answers stand in while it is only slow.

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.h"
#include "playback/frame_watcher.h"
#include "playback/player_limits.h"
#include "playback/player_protocol.h"
#include "playback/player_state.h"
#include "playback/sound_player.h"

namespace kestro {

struct PlayerProcess {
  using Clock = std::chrono::steady_clock;

  pid_t pid = -1;
  UniqueFd fd;  // our end of the socket pair
  Clock::time_point started = Clock::now();
  bool ready = false;  // its hello has come
  bool gone = false;   // the socket is closed or broken: it has ended or is ending
  // A question went unanswered in time: until its answer comes, the player is not asked again.
  bool stalled = false;
  Clock::time_point stalled_since;
  std::uint32_t unanswered = 0;
  player_protocol::Type unanswered_question = player_protocol::Type::get_volume;
  std::uint32_t next_id = 1;
  bool has_media = false;
  // Its last answers; before it is ready, what it was handed to start with.
  int last_volume = -1;
  int last_mute = -1;
  int last_state = static_cast<int>(PlayerState::NothingSpecial);
  std::string buffer;                        // one packet
  std::shared_ptr<PlayerPictures> pictures;  // its frame ring and eventfd
  // Its sound ring and eventfd as the window holds them (playback/sound_player.h).
  std::shared_ptr<const SoundSource> sound;

  PlayerProcess() = default;
  PlayerProcess(const PlayerProcess&) = delete;
  PlayerProcess& operator=(const PlayerProcess&) = delete;

  bool answers_from_hand_over() const {
    return !ready && !gone && Clock::now() - started < START_LIMIT;
  }

  // Where the last answer to a question that is answered with a number is kept.
  int* last_answer(player_protocol::Type question) {
    switch (question) {
      case player_protocol::Type::get_volume:
        return &last_volume;
      case player_protocol::Type::get_mute:
        return &last_mute;
      case player_protocol::Type::get_state:
        return &last_state;
      default:
        return nullptr;
    }
  }

  // Slow, not gone: it has left a question unanswered for less than SILENCE_LIMIT.
  bool only_slow() const {
    return !gone && stalled && Clock::now() - stalled_since < SILENCE_LIMIT;
  }

  // Reads what the player has sent until `wanted` (an answer's id) comes, or without one until
  // its hello, or the deadline passes; a deadline of now only takes what is there. Hellos and late
  // answers are taken on the way.
  std::optional<player_protocol::Message> receive(std::optional<std::uint32_t> wanted,
                                                  Clock::time_point deadline) {
    if (buffer.empty()) buffer.resize(player_protocol::MAX_MESSAGE + 1);
    while (!gone) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd pfd{fd.get(), POLLIN, 0};
      const int polled = ::poll(&pfd, 1, static_cast<int>(std::max<long>(left.count(), 0)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return std::nullopt;
      const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        gone = true;
        return std::nullopt;
      }
      if (n < 0) continue;
      if (static_cast<std::size_t>(n) > player_protocol::MAX_MESSAGE)
        continue;  // too long: not a message
      const auto message =
          player_protocol::decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (!message) continue;
      if (message->type == player_protocol::Type::hello) {
        ready = ready || message->number == pid;
        if (!wanted && ready) return std::nullopt;  // what the first start waits for
        continue;
      }
      if (message->type != player_protocol::Type::value &&
          message->type != player_protocol::Type::devices &&
          message->type != player_protocol::Type::settings) {
        continue;
      }
      if (stalled && message->id == unanswered) {
        stalled = false;
        int* last = last_answer(unanswered_question);
        if (last != nullptr && message->type == player_protocol::Type::value)
          *last = message->number;
      }
      if (wanted && message->id == *wanted) return message;
    }
    return std::nullopt;
  }

  void take_what_came() {
    const bool was_ready = ready;
    receive(std::nullopt, Clock::now());
    if (!was_ready && ready) receive(std::nullopt, Clock::now());  // what came after the hello
  }

  bool send(const player_protocol::Message& message) {
    if (gone) return false;
    const std::string packet = player_protocol::encode(message);
    if (packet.empty()) return false;
    const ssize_t n = ::send(fd.get(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) gone = true;
    return n == static_cast<ssize_t>(packet.size());
  }
};

}  // namespace kestro
