// The QImage side: the logo comes out at exactly 200 x 70, filtered unless it is a palette or
// 1-bit picture; the splash at the size asked; alpha survives; the shipped pictures load.
#include "widgets/qt_image.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/splash_geometry.h"

namespace kestro {
namespace {

QString resource_path(const char* name) {
  return QString::fromUtf8(KESTRO_RESOURCES) + QLatin1Char('/') + QString::fromUtf8(name);
}

std::set<QRgb> colours_of(const QImage& image) {
  std::set<QRgb> out;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) out.insert(argb.pixel(x, y));
  return out;
}

// A 4-colour palette picture with a random pattern, so filtering would create in-between colours.
QImage palette_image() {
  QImage img(37, 19, QImage::Format_Indexed8);
  img.setColorTable({qRgb(0, 229, 255), qRgb(11, 11, 11), qRgb(255, 255, 255), qRgb(200, 30, 90)});
  std::mt19937 rng(5);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, static_cast<unsigned>(rng() % 4));
  return img;
}

TEST(ScaleLogo, PaletteImageIsScaledNearest) {
  const QImage src = palette_image();
  ASSERT_EQ(src.format(), QImage::Format_Indexed8);
  const QImage out = scale_logo(src);
  EXPECT_EQ(out.size(), QSize(200, 70));
  const QList<QRgb> table = src.colorTable();
  const std::set<QRgb> palette(table.begin(), table.end());
  for (QRgb c : colours_of(out)) EXPECT_TRUE(palette.count(c)) << std::hex << c;
  // The very same picture as true colour is filtered and so gains colours of its own.
  EXPECT_GT(colours_of(scale_logo(src.convertToFormat(QImage::Format_RGB32))).size(),
            palette.size());
}

TEST(ScaleLogo, OneBitImageIsScaledNearest) {
  for (QImage::Format f : {QImage::Format_Mono, QImage::Format_MonoLSB}) {
    QImage src(33, 21, f);
    src.setColorTable({qRgb(0, 0, 0), qRgb(0, 229, 255)});
    for (int y = 0; y < src.height(); ++y)
      for (int x = 0; x < src.width(); ++x)
        src.setPixel(x, y, static_cast<unsigned>((x / 3 + y) % 2));
    const QImage out = scale_logo(src);
    EXPECT_EQ(out.size(), QSize(200, 70));
    EXPECT_EQ(colours_of(out), (std::set<QRgb>{qRgb(0, 0, 0), qRgb(0, 229, 255)}));
  }
}

TEST(ScaleLogo, KeepsAlphaAndIgnoresAspect) {
  // Left half transparent, right half opaque cyan; 300 x 300 squeezed to 200 x 70.
  QImage src(300, 300, QImage::Format_ARGB32);
  src.fill(Qt::transparent);
  for (int y = 0; y < 300; ++y)
    for (int x = 150; x < 300; ++x) src.setPixel(x, y, qRgba(0, 229, 255, 255));
  const QImage out = scale_logo(src);
  ASSERT_EQ(out.size(), QSize(200, 70));
  EXPECT_TRUE(out.hasAlphaChannel());
  EXPECT_EQ(qAlpha(out.pixel(10, 35)), 0);
  EXPECT_EQ(out.pixel(190, 35), qRgba(0, 229, 255, 255));
}

TEST(ScaleImages, NullImageGivesNullImage) {
  EXPECT_TRUE(scale_logo(QImage()).isNull());
  EXPECT_TRUE(scale_splash(QImage(), 10, 10).isNull());
}

TEST(ShippedPictures, LogoScalesTo200x70) {
  const QImage logo(resource_path("logo.png"));
  ASSERT_FALSE(logo.isNull()) << "resources/logo.png does not load";
  // A palette logo would be scaled nearest-neighbour and look jagged in the panel.
  EXPECT_NE(logo.format(), QImage::Format_Indexed8);
  const QImage out = scale_logo(logo);
  EXPECT_EQ(out.size(), QSize(200, 70));
  // The logo is cyan on near-black: the scaled one still shows plenty of cyan.
  int cyan = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QColor c = QColor::fromRgba(out.pixel(x, y));
      cyan += c.blue() > 200 && c.green() > 180 && c.red() < 80 && c.alpha() > 200;
    }
  EXPECT_GT(cyan, 200 * 70 / 50);
}

// A large picture is scaled in slices on several threads; every pixel must still come out exactly
// as from one pass (digests of the single-pass scaler, for the splash on 1280 x 720 and 1366 x 768
// screens).
TEST(ShippedPictures, SlicedScalingGivesTheSinglePassPixels) {
  const QImage splash(resource_path("splash.png"));
  ASSERT_FALSE(splash.isNull());
  struct Case {
    int width, height;
    std::uint64_t digest;
  };
  for (const Case& c :
       {Case{896, 503, 0x711724e35f222ffeULL}, Case{955, 537, 0x1ea0fd39216d6d1dULL},
        Case{300, 169, 0x851aec40ba5ce6deULL}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const QImage out = scale_splash(splash, c.width, c.height);
    ASSERT_EQ(out.format(), QImage::Format_RGBA8888);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int y = 0; y < out.height(); ++y) {
      const uchar* row = out.constScanLine(y);
      for (int x = 0; x < out.width() * 4; ++x) h = (h ^ row[x]) * 0x100000001b3ULL;
    }
    EXPECT_EQ(h, c.digest);
  }
}

TEST(ShippedPictures, SplashScalesToItsGeometry) {
  const QImage splash(resource_path("splash.png"));
  ASSERT_FALSE(splash.isNull()) << "resources/splash.png does not load";
  // On a small laptop screen the splash has to be shrunk.
  const SplashGeometry g = splash_geometry(1024, 600, splash.width(), splash.height());
  ASSERT_TRUE(g.scaled);
  const QImage out = scale_splash(splash, g.width, g.height);
  ASSERT_EQ(out.size(), QSize(g.width, g.height));

  // Faithful to the picture: close to Qt's own smooth scaling on average.
  const QImage ref =
      splash.convertToFormat(QImage::Format_RGBA8888)
          .scaled(g.width, g.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  double diff = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QRgb a = out.pixel(x, y);
      const QRgb b = ref.pixel(x, y);
      diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
              std::abs(qBlue(a) - qBlue(b));
    }
  EXPECT_LT(diff / (3.0 * out.width() * out.height()), 4.0);
}

// The window icon carries every size a desktop asks for, and each of them loads (the large ones
// are stored as PNG inside the file, the small ones as bitmaps).
TEST(ShippedPictures, IconHoldsEverySize) {
  QImageReader reader(resource_path("icon.ico"), "ico");
  ASSERT_TRUE(reader.canRead()) << "resources/icon.ico is not readable as an icon";
  std::vector<int> sizes;
  for (int i = 0; i < reader.imageCount(); ++i) {
    ASSERT_TRUE(reader.jumpToImage(i));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << "entry " << i << ": " << reader.errorString().toStdString();
    EXPECT_EQ(image.width(), image.height());
    EXPECT_TRUE(image.hasAlphaChannel()) << "entry " << i << " has no transparent corners";
    sizes.push_back(image.width());
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace kestro
