#pragma once
// The player's state as libVLC reports it (the values of libvlc_state_t), shared by the in-process
// engine, the player process and the protocol between the window and the player.

#include "playback/engine.h"

namespace kestro {

enum class PlayerState {
  NothingSpecial = 0,
  Opening = 1,
  Buffering = 2,
  Playing = 3,
  Paused = 4,
  Stopped = 5,
  Ended = 6,
  Error = 7,
};

inline const char* state_name(PlayerState state) {
  switch (state) {
    case PlayerState::NothingSpecial:
      return "NothingSpecial";
    case PlayerState::Opening:
      return "Opening";
    case PlayerState::Buffering:
      return "Buffering";
    case PlayerState::Playing:
      return "Playing";
    case PlayerState::Paused:
      return "Paused";
    case PlayerState::Stopped:
      return "Stopped";
    case PlayerState::Ended:
      return "Ended";
    case PlayerState::Error:
      return "Error";
  }
  return "Unknown";
}

// The state the desktop's player controls show: opening and buffering count as playing.
inline EngineState engine_state(PlayerState state) {
  switch (state) {
    case PlayerState::Opening:
    case PlayerState::Buffering:
    case PlayerState::Playing:
      return EngineState::playing;
    case PlayerState::Paused:
      return EngineState::paused;
    default:
      return EngineState::stopped;
  }
}

}  // namespace kestro
