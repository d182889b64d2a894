#include "playback/sound_player.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <vlc/vlc.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "playback/handover/descriptors.h"
#include "playback/handover/sound_ring.h"

namespace kestro {

namespace hv = handover;

namespace {

static_assert(std::endian::native == std::endian::little, "the raw audio is fed as s16l");

// The raw audio stream the feed makes, as libVLC's rawaud demuxer is told to read it. libVLC's
// prefetch filter keeps a buffer as large as its read size, 16 MiB unless told, and fills it with
// what it read at the sound's 188 KiB/s over a channel's first 90 s. 4 MiB keeps 12 MiB off
// the window's process; smaller read sizes moved the sound off its picture by up to 9 ms
// (bench/lip_sync: +2.0 ms at 512 KiB, +5.0 ms at 64 KiB, +0.1 ms at 4 MiB as at 16 MiB).
const char* const FEED_OPTIONS[] = {
    ":demux=rawaud",       ":rawaud-channels=2",         ":rawaud-samplerate=48000",
    ":rawaud-fourcc=s16l", ":prefetch-buffer-size=4096", ":prefetch-read-size=4194304"};

// What one read hands over at most: 10 ms, so that the sound follows the ring closely.
constexpr std::uint32_t STEP_FRAMES = hv::SOUND_RATE / 100;
// A feed not read for this long (its player was busy) starts its clock again at now, rather than
// handing the missed stretch over at once.
constexpr std::int64_t RESYNC_US = 200'000;

std::int64_t monotonic_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

hv::UniqueFd above_handed(hv::UniqueFd fd) {
  // posix_spawn's dup2s to 3..LAST_HANDED_FD run in order: a source among those numbers could be
  // overwritten by an earlier one.
  hv::UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, hv::LAST_HANDED_FD + 1));
  if (!moved) throw std::system_error(errno, std::generic_category(), "fcntl F_DUPFD_CLOEXEC");
  return moved;
}

struct MediaDeleter {
  void operator()(libvlc_media_t* media) const { libvlc_media_release(media); }
};

}  // namespace

SoundHandOver make_sound_hand_over() {
  SoundHandOver made;
  made.ring_fd = above_handed(hv::make_sealed_memfd("kestro-sound", hv::SOUND_RING_BYTES));
  made.event_fd = above_handed(hv::make_eventfd());
  auto source = std::make_shared<SoundSource>();
  source->ring = hv::Mapping(made.ring_fd.get(), hv::SOUND_RING_BYTES, false);
  source->event = hv::UniqueFd(::fcntl(made.event_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!source->event) throw std::system_error(errno, std::generic_category(), "fcntl F_DUPFD");
  made.source = std::move(source);
  return made;
}

// One channel's sound as a stream for the window's player: libVLC's input thread reads it through
// the media's callbacks, each read waiting until the moment of the stretch it returns. Without a
// source it is silence: the player then keeps its audio output (a stopped libVLC player has none,
// and would answer -1 and lose a volume set meanwhile).
class SoundPlayer::Feed {
 public:
  Feed(std::shared_ptr<const SoundSource> source, std::atomic<std::uint64_t>& sound_frames)
      : source_(std::move(source)), cancel_(hv::make_eventfd()), sound_frames_(sound_frames) {
    if (source_) pacer_.emplace(hv::SoundRingReader(source_->ring.data()), SOUND_OUTPUT_DELAY_US);
  }

  // Ends the stream: a read that waits returns at once, and every later read finds the end.
  void cancel() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(cancel_.get(), &one, sizeof one);
  }

  ssize_t read(unsigned char* buffer, std::size_t length) {
    const auto frames = static_cast<std::uint32_t>(
        std::min<std::size_t>(length / hv::SOUND_FRAME_BYTES, STEP_FRAMES));
    if (frames == 0) return 0;
    std::int64_t now = monotonic_us();
    if (next_ < 0 || now - next_ > RESYNC_US) next_ = now;
    while (now < next_) {
      const std::int64_t wait = next_ - now;
      const timespec timeout{static_cast<time_t>(wait / 1'000'000),
                             static_cast<long>(wait % 1'000'000) * 1000};
      pollfd pfd{cancel_.get(), POLLIN, 0};
      if (::ppoll(&pfd, 1, &timeout, nullptr) > 0) return 0;
      now = monotonic_us();
    }
    pollfd pfd{cancel_.get(), POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0) return 0;
    auto* out = reinterpret_cast<std::int16_t*>(buffer);
    if (pacer_) {
      // The player's signals only say that sound came; the pacer looks at the ring itself.
      std::uint64_t signals = 0;
      [[maybe_unused]] const ssize_t drained =
          ::read(source_->event.get(), &signals, sizeof signals);
      const std::uint32_t sound = pacer_->fill(out, frames, next_);
      sound_frames_.fetch_add(sound, std::memory_order_relaxed);
    } else {
      std::memset(out, 0, std::size_t{frames} * hv::SOUND_FRAME_BYTES);
    }
    next_ += hv::sound_duration(frames);
    return static_cast<ssize_t>(std::size_t{frames} * hv::SOUND_FRAME_BYTES);
  }

  static int open_cb(void* opaque, void** data, std::uint64_t* size) {
    *data = opaque;
    *size = UINT64_MAX;  // a stream without end
    return 0;
  }
  static ssize_t read_cb(void* data, unsigned char* buffer, std::size_t length) {
    return static_cast<Feed*>(data)->read(buffer, length);
  }
  static void close_cb(void*) {}

 private:
  std::shared_ptr<const SoundSource> source_;
  std::optional<hv::SoundPacer> pacer_;
  hv::UniqueFd cancel_;
  std::atomic<std::uint64_t>& sound_frames_;
  std::int64_t next_ = -1;  // the moment (µs) of the next frame to hand over
};

// Changes what the player plays, one change at a time; only the newest change asked for is made.
class SoundPlayer::Worker {
 public:
  Worker(libvlc_instance_t* instance, libvlc_media_player_t* player)
      : instance_(instance), player_(player), thread_([this] { work(); }) {}

  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void play(std::shared_ptr<Feed> feed) {
    {
      std::lock_guard lock(mutex_);
      wanted_ = std::move(feed);
      asked_ = true;
    }
    changed_.notify_all();
  }

 private:
  void work() {
    std::shared_ptr<Feed> playing;  // held while libVLC may read it
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closing_ || asked_; });
      if (closing_) break;
      std::shared_ptr<Feed> feed = std::move(wanted_);
      asked_ = false;
      lock.unlock();
      {
        std::unique_ptr<libvlc_media_t, MediaDeleter> media(libvlc_media_new_callbacks(
            instance_, &Feed::open_cb, &Feed::read_cb, nullptr, &Feed::close_cb, feed.get()));
        if (media) {
          for (const char* option : FEED_OPTIONS) libvlc_media_add_option(media.get(), option);
          // Joins the previous input, whose reads end since its feed was cancelled.
          libvlc_media_player_set_media(player_, media.get());
          libvlc_media_player_play(player_);
        }
      }
      playing = std::move(feed);  // the previous feed is read no more
      lock.lock();
    }
    lock.unlock();
    libvlc_media_player_stop(player_);
  }

  libvlc_instance_t* instance_;
  libvlc_media_player_t* player_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Feed> wanted_;
  bool asked_ = false;
  bool closing_ = false;
  std::thread thread_;
};

std::unique_ptr<SoundPlayer> SoundPlayer::create(const std::vector<std::string>& args) {
  std::unique_ptr<SoundPlayer> made(new SoundPlayer());
  made->vlc_ = VlcPlayer::create(args);
  made->worker_ = std::make_unique<Worker>(made->vlc_.instance_handle(), made->vlc_.handle());
  return made;
}

SoundPlayer::~SoundPlayer() {
  if (requested_) requested_->cancel();
  worker_.reset();  // stops the player on its thread, then joins it
}

void SoundPlayer::play_from(std::shared_ptr<const SoundSource> source) {
  if (requested_) requested_->cancel();
  requested_ = std::make_shared<Feed>(std::move(source), sound_frames_);
  worker_->play(requested_);
}

void SoundPlayer::tap_output(Tap tap) {
  tap_ = std::move(tap);
  libvlc_audio_set_callbacks(
      vlc_.handle(),
      [](void* data, const void* samples, unsigned count, int64_t pts) {
        (*static_cast<Tap*>(data))(static_cast<const std::int16_t*>(samples), count, pts);
      },
      nullptr, nullptr, nullptr, nullptr, &tap_);
  libvlc_audio_set_format(vlc_.handle(), "S16N", hv::SOUND_RATE, hv::SOUND_CHANNELS);
}

// An answer without an audio output leaves an error text in the calling thread: each call clears
// it.
int SoundPlayer::volume() {
  const int volume = vlc_.volume();
  VlcPlayer::clear_error();
  return volume;
}

void SoundPlayer::set_volume(int percent) {
  vlc_.set_volume(percent);
  VlcPlayer::clear_error();
}

int SoundPlayer::mute() {
  const int mute = vlc_.mute();
  VlcPlayer::clear_error();
  return mute;
}

void SoundPlayer::set_mute(bool muted) {
  vlc_.set_mute(muted);
  VlcPlayer::clear_error();
}

std::optional<std::vector<AudioDevice>> SoundPlayer::audio_devices() {
  auto devices = vlc_.audio_devices();
  VlcPlayer::clear_error();
  return devices;
}

}  // namespace kestro
