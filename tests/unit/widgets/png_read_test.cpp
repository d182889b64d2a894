// The plain PNG reader gives exactly Qt's picture for the files it takes (8-bit RGB and RGBA,
// interlaced or not, without colour-space chunks), and leaves every other file to Qt; the splash
// scaled from its pixels is the one scaled from Qt's.
#include "image/png_read.h"

#include "widgets/qt_image.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kestro {
namespace {

std::string image_path(const std::string& name) {
  return std::string(KESTRO_TEST_IMAGES) + "/" + name;
}

TEST(ReadPlainPng, TakesPlainFilesWithQtsPixelsAndLeavesTheRest) {
  struct Case {
    std::string path;
    bool taken;
  };
  const std::vector<Case> cases = {
      {image_path("rgb8.png"), true},
      {image_path("rgba8.png"), true},
      {image_path("rgb8-interlaced.png"), true},
      {image_path("rgb8-gamma1.png"), false},
      {std::string(KESTRO_RESOURCES) + "/splash.png", true},
      {image_path("rgb16.png"), false},
      {image_path("rgba16.png"), false},
      {image_path("palette.png"), false},
      {image_path("gray8.png"), false},
      {image_path("rgb8-trns.png"), false},
      {image_path("truncated.png"), false},
      {image_path("broken.png"), false},
      {image_path("no-such-file.png"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<PngPicture> picture = read_plain_png(c.path);
    ASSERT_EQ(picture.has_value(), c.taken);
    if (!picture) continue;
    const QImage qt(QString::fromStdString(c.path));
    ASSERT_FALSE(qt.isNull());
    EXPECT_EQ(picture->has_alpha, qt.hasAlphaChannel());
    const QImage rgba = qt.convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(picture->pixels.width, rgba.width());
    ASSERT_EQ(picture->pixels.height, rgba.height());
    const auto row_bytes = static_cast<std::size_t>(rgba.width()) * 4;
    for (int y = 0; y < rgba.height(); ++y) {
      ASSERT_EQ(std::memcmp(picture->pixels.rgba.data() + row_bytes * y, rgba.constScanLine(y),
                            row_bytes),
                0)
          << "row " << y;
    }
    // As Qt's reader gives it, format included; scaled the same.
    const QImage converted = to_qimage(*picture);
    EXPECT_EQ(converted.format(), qt.format());
    EXPECT_EQ(converted, qt);
    const int w = std::max(1, qt.width() * 2 / 3);
    const int h = std::max(1, qt.height() * 2 / 3);
    EXPECT_EQ(scale_splash(picture->pixels, w, h), scale_splash(qt, w, h));
  }
}

}  // namespace
}  // namespace kestro
