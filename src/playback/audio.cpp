/*
 * Turns the engine's device list into text for a box or into printed lines, and sets the start-up
 * volume. Both functions query the engine afresh and keep no state between calls; an unset list
 * means no devices, and an engine exception becomes a message.
 */
#include "playback/audio.h"

#include <exception>
#include <string_view>

#include "catalogue/m3u/utf8.h"

namespace kestro {

namespace {

constexpr std::string_view NO_DEVICES_TEXT =
    "No physical audio devices detected\n"
    "\n"
    "✓ Audio streams are active and can be captured by screen recorders\n"
    "✓ Install a virtual audio cable if you need to hear sound\n"
    "\n"
    "Recommended: VB-Audio Virtual Cable or similar";

std::string error_text(const std::exception& error) { return error.what(); }

}  // namespace

std::string check_audio_devices(Engine& engine) {
  try {
    const auto devices = engine.audio_devices();
    if (!devices) return std::string(NO_DEVICES_TEXT);
    std::string text = "✓ Audio devices found:\n\n";
    bool first = true;
    for (const AudioDevice& device : *devices) {
      // The line break goes before each device except the first, so devices A and B take two lines
      // with no break after B.
      if (!first) text += '\n';
      first = false;
      // Presence is tested first because the description is dereferenced next.
      if (device.description && is_valid_utf8(*device.description)) {
        text += *device.description;
      } else {
        text += "Unknown device";
      }
    }
    return text;
  } catch (const std::exception& error) {
    return "Error checking devices: " + error_text(error);
  } catch (...) {
    return "Error checking devices: unknown error";
  }
}

void init_audio(Engine& engine, const std::function<void(const std::string&)>& print_line) {
  try {
    engine.set_volume(DEFAULT_VOLUME);
    print_line("✓ Default volume set to " + std::to_string(DEFAULT_VOLUME) + "%");
    // The engine gives its device list back itself (VlcEngine releases it before returning).
    if (!engine.audio_devices()) {
      print_line("⚠️ WARNING: No physical audio devices detected!");
      print_line("Audio will still work for screen recording if virtual audio device is present");
    } else {
      print_line("✓ Audio devices found - audio will play normally");
    }
  } catch (const std::exception& error) {
    print_line("Audio init error: " + error_text(error));
    // The exception may have come before the volume took effect, so it is set once more; a second
    // failure is swallowed, as the first was already printed.
    try {
      engine.set_volume(DEFAULT_VOLUME);
    } catch (...) {
    }
  } catch (...) {
    print_line("Audio init error: unknown error");
    try {
      engine.set_volume(DEFAULT_VOLUME);
    } catch (...) {
    }
  }
}

}  // namespace kestro
