#pragma once
// The start-up audio check and the text of the "Audio Devices" box. Machines without a sound
// device are expected: the texts point their users to screen recording and virtual audio cables.

#include <functional>
#include <string>

#include "playback/engine.h"

namespace kestro {

inline constexpr int DEFAULT_VOLUME = 75;

// The box text: the devices the engine lists (descriptions in its order; "Unknown device" for
// one without a valid UTF-8 description), the explanation when it lists none, or the error.
// Never throws for a failure of the engine.
std::string check_audio_devices(Engine& engine);

// The start-up check: sets the engine's volume to DEFAULT_VOLUME and reports through print_line,
// one line a call, whether the engine sees any audio device. Catches the engine's failures.
void init_audio(Engine& engine, const std::function<void(const std::string&)>& print_line);

}  // namespace kestro
