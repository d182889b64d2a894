// Picture-to-sound offset of the window's sound player (Linux). A player's libVLC writes each
// chunk of sound into its ring with the pts at which it is to be heard, on the same clock by which
// it shows the pictures, so a beep's pts in the ring is the moment its flash is shown. This program
// plays the part of that player: it writes silence with a 50 ms beep every 2 s, each chunk LEAD
// ahead of its pts as libVLC does (0.8-1.7 s with 1000 ms of caching), into a real ring, and the
// window's sound player plays it with its output tapped: libVLC calls the tap with the moment it
// means each sample to be heard. The offset is that moment for the beep's first sample minus the
// beep's pts: positive when the sound comes after its picture.
//
// Then the whole path on a real clip with a white flash and a 1 kHz beep every 2 s (H.264 and AAC
// in MPEG-TS, made by ffmpeg into bench-clips/ on first use): a libVLC set up as the player sets
// itself up (no audio output, the audio callbacks into the ring, 1000 ms of caching) decodes it,
// with video callbacks that note when each flash frame is displayed; the window's sound player
// plays the ring, tapped as above. The offset is the beep's moment minus its flash's display.
//
//   lip_sync [SECONDS]     prints one line per lead and one for the clip: median, min and max in ms
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/handover/shared_memory.h"
#include "playback/handover/sound_ring.h"
#include "playback/sound_player.h"
#include "playback/vlc_engine.h"
#include "player/sound_output.h"

namespace {

namespace hv = kestro::handover;

std::int64_t monotonic_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

constexpr std::uint32_t CHUNK = 1024;         // frames, as AAC hands them over
constexpr std::uint32_t BEEP_EVERY = 96'000;  // frames: 2 s
constexpr std::uint32_t BEEP_FRAMES = 2'400;  // 50 ms

// The moments at which the tap's sound turns loud: one per beep.
class Onsets {
 public:
  void take(const std::int16_t* samples, unsigned frames, std::int64_t pts) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < frames; ++i) {
      const bool loud = std::abs(samples[2 * i]) > 2000;
      if (loud && quiet_ > 480) onsets_.push_back(pts + hv::sound_duration(i));
      quiet_ = loud ? 0 : quiet_ + 1;
    }
  }
  std::vector<std::int64_t> onsets() {
    std::lock_guard lock(mutex_);
    return onsets_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> onsets_;
  unsigned quiet_ = 100'000;
};

// Each picture moment paired with the nearest sound moment within a second: sound minus picture.
std::vector<double> pair_up(const std::vector<std::int64_t>& pictures,
                            const std::vector<std::int64_t>& sounds) {
  std::vector<double> offsets;
  for (const std::int64_t picture : pictures) {
    std::int64_t best = INT64_MAX;
    for (const std::int64_t sound : sounds) {
      if (std::llabs(sound - picture) < std::llabs(best)) best = sound - picture;
    }
    if (best != INT64_MAX && std::llabs(best) < 1'000'000) offsets.push_back(best / 1000.0);
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

std::vector<double> measure(std::int64_t lead, int seconds) {
  std::vector<std::string> args = kestro::vlc_args();
  auto player = kestro::SoundPlayer::create(args);
  Onsets heard;
  player->tap_output([&heard](const std::int16_t* samples, unsigned frames, std::int64_t pts) {
    heard.take(samples, frames, pts);
  });
  kestro::SoundHandOver hand_over = kestro::make_sound_hand_over();
  hv::SoundRingWriter writer(hv::Mapping(hand_over.ring_fd.get(), hv::SOUND_RING_BYTES, true),
                             hand_over.event_fd.get());
  player->play_from(hand_over.source);

  std::vector<std::int64_t> beeps;  // the beeps' pts
  std::vector<std::int16_t> chunk(std::size_t{CHUNK} * hv::SOUND_CHANNELS);
  const std::int64_t start = monotonic_us();
  std::uint64_t frame = 0;
  const std::uint64_t total = std::uint64_t{hv::SOUND_RATE} * static_cast<std::uint64_t>(seconds);
  while (frame < total) {
    const std::int64_t pts = start + lead + hv::sound_duration(frame);
    // Written when libVLC would hand it over: LEAD before its pts.
    const std::int64_t wait = pts - lead - monotonic_us();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    for (std::uint32_t i = 0; i < CHUNK; ++i) {
      const std::uint64_t f = frame + i;
      const std::uint64_t into = f % BEEP_EVERY;
      // The first beep after a second, so that the output has started.
      const bool beep = f >= hv::SOUND_RATE && into < BEEP_FRAMES;
      if (beep && into == 0) beeps.push_back(start + lead + hv::sound_duration(f));
      const auto value =
          beep ? static_cast<std::int16_t>(
                     12000.0 *
                     std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(into) / 48000.0 + 0.5))
               : std::int16_t{0};
      chunk[2 * i] = value;
      chunk[2 * i + 1] = value;
    }
    writer.write(chunk.data(), CHUNK, pts);
    frame += CHUNK;
  }
  // The last beeps are heard up to LEAD plus the player's delay later.
  std::this_thread::sleep_for(std::chrono::microseconds(lead + 1'000'000));
  player.reset();
  return pair_up(beeps, heard.onsets());
}

constexpr unsigned CLIP_WIDTH = 320;
constexpr unsigned CLIP_HEIGHT = 240;

struct Flashes {
  std::vector<std::uint32_t> picture = std::vector<std::uint32_t>(CLIP_WIDTH * CLIP_HEIGHT);
  std::mutex mutex;
  std::vector<std::int64_t> shown;
  bool bright = false;
};

std::vector<double> measure_clip(const std::string& clip, int seconds) {
  kestro::SoundHandOver hand_over = kestro::make_sound_hand_over();
  auto window = kestro::SoundPlayer::create(kestro::vlc_args());
  Onsets heard;
  window->tap_output([&heard](const std::int16_t* samples, unsigned frames, std::int64_t pts) {
    heard.take(samples, frames, pts);
  });
  window->play_from(hand_over.source);

  // The player's libVLC, as src/player/main.cpp makes it (its sandbox aside).
  std::vector<std::string> args = kestro::vlc_args();
  args.emplace_back("--aout=none");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  libvlc_instance_t* instance = libvlc_new(static_cast<int>(argv.size()), argv.data());
  libvlc_media_player_t* player = libvlc_media_player_new(instance);
  auto sound = kestro::player::SoundOutput::from_descriptors(hand_over.ring_fd.get(),
                                                             hand_over.event_fd.get());
  sound->attach(player);
  Flashes flashes;
  libvlc_video_set_callbacks(
      player,
      [](void* data, void** planes) -> void* {
        *planes = static_cast<Flashes*>(data)->picture.data();
        return nullptr;
      },
      nullptr,
      [](void* data, void*) {
        auto* f = static_cast<Flashes*>(data);
        const std::uint32_t pixel = f->picture[CLIP_WIDTH * CLIP_HEIGHT / 2 + CLIP_WIDTH / 2];
        const bool bright = (pixel & 0xff) > 128;
        std::lock_guard lock(f->mutex);
        if (bright && !f->bright) f->shown.push_back(monotonic_us());
        f->bright = bright;
      },
      &flashes);
  libvlc_video_set_format(player, "RV32", CLIP_WIDTH, CLIP_HEIGHT, CLIP_WIDTH * 4);
  libvlc_media_t* media = libvlc_media_new_path(instance, clip.c_str());
  libvlc_media_add_option(media, ":file-caching=1000");
  libvlc_media_add_option(media, ":input-repeat=65535");
  libvlc_media_player_set_media(player, media);
  libvlc_media_release(media);
  libvlc_media_player_play(player);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  libvlc_media_player_stop(player);
  libvlc_media_player_release(player);
  libvlc_release(instance);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  window.reset();
  std::lock_guard lock(flashes.mutex);
  return pair_up(flashes.shown, heard.onsets());
}

std::string flash_clip() {
  const std::string folder = "bench-clips";
  const std::string clip = folder + "/flash-beep.ts";
  struct stat st {};
  if (::stat(clip.c_str(), &st) == 0) return clip;
  ::mkdir(folder.c_str(), 0755);
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=black:s=320x240:r=25:d=20 "
      "-f lavfi -i \"aevalsrc='if(lt(mod(t-1,2),0.05)*gte(t,1),0.5*sin(2*PI*1000*t),0)':"
      "s=48000:d=20\" -vf \"geq=lum='if(lt(mod(T-1+0.001,2),0.04)*gte(T,0.999),235,16)':"
      "cb=128:cr=128\" -c:v libx264 -preset veryfast -g 25 -c:a aac -b:a 128k -f mpegts " +
      clip;
  if (std::system(command.c_str()) != 0) return "";
  return clip;
}

void print(const char* what, const std::vector<double>& offsets) {
  if (offsets.empty()) {
    std::printf("%s: nothing heard\n", what);
    return;
  }
  std::printf("%s: %zu beeps, offset median %+.1f ms, min %+.1f, max %+.1f\n", what, offsets.size(),
              offsets[offsets.size() / 2], offsets.front(), offsets.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 21;
  std::printf("sound player delay assumed: %.0f ms\n", kestro::SOUND_OUTPUT_DELAY_US / 1000.0);
  for (const std::int64_t lead : {800'000, 1'200'000, 1'700'000}) {
    std::vector<double> offsets = measure(lead, seconds);
    std::sort(offsets.begin(), offsets.end());
    const std::string what = "lead " + std::to_string(lead / 1000) + " ms";
    print(what.c_str(), offsets);
  }
  const std::string clip = flash_clip();
  if (clip.empty()) {
    std::printf("clip: ffmpeg could not make %s\n", "bench-clips/flash-beep.ts");
    return 1;
  }
  print("flash-beep clip", measure_clip(clip, seconds));
  return 0;
}
