#include "playback/audio.h"

#include <exception>
#include <string_view>

namespace kestro {

namespace {

constexpr std::string_view NO_DEVICES_TEXT =
    "No physical audio devices detected\n"
    "\n"
    "✓ Audio streams are active and can be captured by screen recorders\n"
    "✓ Install a virtual audio cable if you need to hear sound\n"
    "\n"
    "Recommended: VB-Audio Virtual Cable or similar";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequences.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1FU;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0FU;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07U;
      least = 0x10000;
    } else {
      return false;  // a continuation byte, C0/C1 or F5..FF as a lead
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0U) != 0x80U) return false;
      code = (code << 6U) | (next & 0x3FU);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string error_text(const std::exception& error) { return error.what(); }

}  // namespace

std::string check_audio_devices(Engine& engine) {
  try {
    const auto devices = engine.audio_devices();
    if (!devices) return std::string(NO_DEVICES_TEXT);
    std::string text = "✓ Audio devices found:\n\n";
    bool first = true;
    for (const AudioDevice& device : *devices) {
      if (!first) text += '\n';
      first = false;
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
