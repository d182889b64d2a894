/*
 * Converts between QImage and the packed RGBA buffer the resampler works on, and picks the filter
 * for each kind of picture. Scaling a QImage runs through to_rgba(), resample() and to_qimage(); a
 * splash already held as RgbaImage skips the first step. The size check stands apart: it works
 * from a file's header to explain a load that failed.
 */
#include "widgets/qt_image.h"

#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "image/resample.h"

namespace kestro {
namespace {

RgbaImage to_rgba(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage out{rgba.width(), rgba.height(), {}};
  const auto row_bytes = static_cast<std::size_t>(out.width) * 4;
  out.rgba.resize(row_bytes * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    // Copied row by row through constScanLine(), so the QImage's stride need not equal row_bytes.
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
  // Leaves before resample(), which would otherwise be handed a 0 x 0 source.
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
  // The view borrows the picture's bytes without copying them. The conversion below always changes
  // the format, so the returned image owns its pixels and may outlive `picture`.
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

std::string too_large_to_read(const std::filesystem::path& path) {
  const int limit_mib = QImageReader::allocationLimit();
  if (limit_mib <= 0) return {};  // no limit
  QImageReader reader(QString::fromStdString(path.string()));
  const QSize size = reader.size();  // from the header alone
  if (!size.isValid()) return {};
  // What Qt allocates for it: rows of whole 32-bit words in the format it decodes to.
  const QImage::Format format = reader.imageFormat();
  const std::uint64_t depth =
      format != QImage::Format_Invalid ? QImage::toPixelFormat(format).bitsPerPixel() : 32;
  // Adding 31 before dividing rounds a row up to whole 32-bit words: 33 pixels at 1 bit give (33 +
  // 31) / 32 * 4 = 8 bytes. The product is 64-bit, as a large width times depth could overflow an
  // int.
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(size.width()) * depth + 31) / 32 * 4;
  const std::uint64_t bytes = row_bytes * static_cast<std::uint64_t>(size.height());
  const std::uint64_t limit = static_cast<std::uint64_t>(limit_mib) << 20;
  if (bytes <= limit) return {};
  // Rounded up, so the figure reported is always above the limit: one byte over 128 MiB reads as
  // 129, not 128.
  const std::uint64_t mib = (bytes + (1U << 20) - 1) >> 20;
  return std::to_string(size.width()) + " x " + std::to_string(size.height()) +
         " pixels, too large: " + std::to_string(mib) + " MiB decoded, and the limit is " +
         std::to_string(limit_mib) + " MiB";
}

}  // namespace kestro
