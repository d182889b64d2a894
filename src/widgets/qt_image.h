#pragma once
// Qt side of the resampler: QImage in, QImage out (Format_RGBA8888, alpha kept).

#include <QImage>
#include <filesystem>
#include <string>

#include "image/png_read.h"
#include "image/resample.h"

namespace kestro {

inline constexpr int LOGO_WIDTH = 200;
inline constexpr int LOGO_HEIGHT = 70;

// The splash picture shrunk to width x height with Lanczos (three lobes). A null image gives a
// null image; a size below 1 throws std::invalid_argument.
QImage scale_splash(const QImage& image, int width, int height);
// The same from the pixels as Qt reads them (Format_RGBA8888 order).
QImage scale_splash(const RgbaImage& pixels, int width, int height);

// A plain PNG as Qt's reader gives it: Format_RGB32 for an RGB file, Format_ARGB32 for RGBA.
QImage to_qimage(const PngPicture& picture);

// The panel logo at exactly LOGO_WIDTH x LOGO_HEIGHT, aspect ratio not kept: bicubic, but
// nearest-neighbour for a palette or 1-bit picture, whose few colours filtering would smear.
// A null image gives a null image.
QImage scale_logo(const QImage& image);

// Why Qt read no picture from `path`, when the reason is its size: Qt's reader refuses to decode
// a picture larger than its allocation limit (QImageReader::allocationLimit(), 128 MiB unless
// changed), and says so only in a log line. Names the picture's size, what it takes decoded and
// the limit; empty when the picture is within the limit or its size cannot be read.
std::string too_large_to_read(const std::filesystem::path& path);

}  // namespace kestro
