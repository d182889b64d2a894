#pragma once
// What a fresh player starts with, in one place for both engines: each channel starts on a new
// player (VlcEngine's, or a player process of ProcessEngine's), which must carry what the user
// set on the one before. A setting added here reaches every place a player is set up:
// next_player_settings, VlcPlayer::apply, and the set_media message (player_protocol.h).

#include <cstdint>
#include <optional>

namespace kestro {

struct PlayerSettings {
  std::optional<std::uintptr_t> window = std::nullopt;  // the native window the picture goes to
  std::optional<bool> input = std::nullopt;             // libVLC's own pointer and key handling
  std::optional<int> volume = std::nullopt;             // percent
  std::optional<bool> mute = std::nullopt;

  bool operator==(const PlayerSettings&) const = default;
};

// The settings of the next player: window and input as last asked; volume and mute where the
// newest player stands (`volume_now`, `mute_now`: its answers), since the engine's volume is that
// player's, or as last asked when it cannot say (-1: no audio output, gone, not answering).
inline PlayerSettings next_player_settings(const PlayerSettings& asked, int volume_now,
                                           int mute_now) {
  PlayerSettings next = asked;
  if (volume_now >= 0) next.volume = volume_now;
  if (mute_now >= 0) next.mute = mute_now != 0;
  return next;
}

}  // namespace kestro
