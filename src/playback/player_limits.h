#pragma once
// How long the window's process waits for a player process, and when it gives up on one.

#include <chrono>

namespace kestro {

// How long a call waits for a player's answer.
inline constexpr std::chrono::milliseconds ANSWER_LIMIT{25};
// How long a player may leave a question unanswered before it counts as one that does not answer.
inline constexpr std::chrono::milliseconds SILENCE_LIMIT{1000};
// How long a player asked to end has before it is killed (libVLC's own stop can block for
// minutes; ours never runs it, so only a player stuck in some call needs the kill).
inline constexpr std::chrono::milliseconds END_LIMIT{250};
// How long the first player may take to say it is ready.
inline constexpr std::chrono::milliseconds FIRST_START_LIMIT{15000};
// A player still not ready after this long is taken for one that does not answer.
inline constexpr std::chrono::seconds START_LIMIT{10};

}  // namespace kestro
