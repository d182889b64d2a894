#pragma once
// A plain PNG read straight into RGBA with libpng, without Qt: the splash can then be read before
// the application object exists, while start-up waits for it.

#include <filesystem>
#include <optional>

#include "image/resample.h"

namespace kestro {

struct PngPicture {
  RgbaImage pixels;
  bool has_alpha = false;  // an RGBA file; an RGB one has every alpha 255
};

// The pixels of `path` when it is an 8-bit RGB or RGBA PNG without a transparent colour or a colour
// space (no tRNS, gAMA, cHRM, sRGB or iCCP chunk), of at most 64 MiB decoded: exactly what Qt's
// reader gives for such a file, which keeps the values as they are. Nothing for any other file,
// or a broken one (Qt then reads it, or says it cannot).
std::optional<PngPicture> read_plain_png(const std::filesystem::path& path);

}  // namespace kestro
