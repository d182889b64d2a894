#include "widgets/qt_image.h"

#include <algorithm>
#include <cstddef>

#include "image/resample.h"

namespace kestro {
namespace {

RgbaImage to_rgba(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage out{rgba.width(), rgba.height(), {}};
  const auto row_bytes = static_cast<std::size_t>(out.width) * 4;
  out.rgba.resize(row_bytes * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    std::copy_n(rgba.constScanLine(y), row_bytes,
                out.rgba.data() + row_bytes * static_cast<std::size_t>(y));
  }
  return out;
}

QImage to_qimage(const RgbaImage& image) {
  QImage out(image.width, image.height, QImage::Format_RGBA8888);
  const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(image.rgba.data() + row_bytes * static_cast<std::size_t>(y), row_bytes,
                out.scanLine(y));
  }
  return out;
}

QImage scale(const QImage& image, int width, int height, ResampleFilter filter) {
  if (image.isNull()) return {};
  return to_qimage(resample(to_rgba(image), width, height, filter));
}

}  // namespace

QImage scale_splash(const QImage& image, int width, int height) {
  return scale(image, width, height, ResampleFilter::lanczos3);
}

QImage scale_splash(const RgbaImage& pixels, int width, int height) {
  return to_qimage(resample(pixels, width, height, ResampleFilter::lanczos3));
}

QImage to_qimage(const PngPicture& picture) {
  const RgbaImage& p = picture.pixels;
  const QImage view(p.rgba.data(), p.width, p.height, static_cast<qsizetype>(p.width) * 4,
                    picture.has_alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  return view.convertToFormat(picture.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

QImage scale_logo(const QImage& image) {
  const QImage::Format f = image.format();
  const bool few_colours =
      f == QImage::Format_Indexed8 || f == QImage::Format_Mono || f == QImage::Format_MonoLSB;
  return scale(image, LOGO_WIDTH, LOGO_HEIGHT,
               few_colours ? ResampleFilter::nearest : ResampleFilter::bicubic);
}

}  // namespace kestro
