#pragma once
// The window's side of a player's pictures (Linux): each player gets a frame ring and an eventfd
// at its start (PlayerPictures); a thread of the engine waits on the current player's eventfd,
// copies the newest frame out through the validating reader and hands it to the sink. Nothing
// here waits on a player: a player that stops signalling only stops its pictures.

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/video_frame.h"
#include "playback/handover/shared_memory.h"
#include "playback/handover/unique_fd.h"

namespace kestro {

// A player's picture memory as the window holds it: the sealed memfd (mapped read-only) and the
// eventfd the player signals a new frame on.
struct PlayerPictures {
  handover::UniqueFd ring;
  handover::UniqueFd event;
  handover::Mapping mapping;

  // Throws std::system_error when the kernel refuses one of them.
  static std::shared_ptr<PlayerPictures> make();
};

class FrameWatcher {
 public:
  FrameWatcher();
  ~FrameWatcher();
  FrameWatcher(const FrameWatcher&) = delete;
  FrameWatcher& operator=(const FrameWatcher&) = delete;

  // Once this returns, the previous sink is never called again.
  void set_sink(FrameSink* sink);
  // A new channel: its player's pictures from now on (nullptr: none), stamped `channel`; the sink
  // hears of the channel first.
  void watch(std::shared_ptr<PlayerPictures> pictures, std::uint64_t channel);

 private:
  void run();
  void wake() const;

  std::mutex mutex_;
  FrameSink* sink_ = nullptr;
  std::shared_ptr<PlayerPictures> pictures_;
  std::uint64_t channel_ = 0;
  std::uint64_t changes_ = 0;  // counts watch() calls, so the thread sees each change
  bool closing_ = false;
  handover::UniqueFd wake_;
  std::thread thread_;
};

}  // namespace kestro
