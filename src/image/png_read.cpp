#include "image/png_read.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/unique_file.h"

namespace kestro {
namespace {

constexpr std::uint64_t MAX_BYTES = 64u << 20;

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool has_alpha = false;
};

// libpng reports errors by longjmp, which must not pass C++ objects that need destroying: the
// two steps below hold none, and everything they use is made and freed by their caller.

// Reads the header and sets up the reading of a plain file as 8-bit RGBA. False for anything else.
bool read_header(png_structp png, png_infop info, std::FILE* file, Header* header) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  if (depth != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA)) return false;
  // Qt gives a picture with colour-space chunks that colour space; it is left to Qt to make.
  constexpr png_uint_32 LEFT_TO_QT =
      PNG_INFO_tRNS | PNG_INFO_gAMA | PNG_INFO_cHRM | PNG_INFO_sRGB | PNG_INFO_iCCP;
  if (png_get_valid(png, info, LEFT_TO_QT) != 0) return false;
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->has_alpha = type == PNG_COLOR_TYPE_RGB_ALPHA;
  if (!header->has_alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == static_cast<png_size_t>(header->width) * 4;
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStruct() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// A file that cannot be read is left to Qt, which says so if it cannot either: nothing is printed.
[[noreturn]] void stop_reading(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

std::optional<PngPicture> read_plain_png(const std::filesystem::path& path) {
  const UniqueFile file(std::fopen(path.string().c_str(), "rb"));
  if (!file) return std::nullopt;
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return std::nullopt;
  }
  ReadStruct read;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stop_reading, ignore_warning);
  if (read.png == nullptr) return std::nullopt;
  read.info = png_create_info_struct(read.png);
  if (read.info == nullptr) return std::nullopt;
  png_set_sig_bytes(read.png, sizeof signature);

  Header header;
  if (!read_header(read.png, read.info, file.get(), &header)) return std::nullopt;
  const std::uint64_t bytes = std::uint64_t{header.width} * header.height * 4;
  if (header.width == 0 || header.height == 0 || bytes > MAX_BYTES) return std::nullopt;
  PngPicture picture;
  picture.has_alpha = header.has_alpha;
  picture.pixels.width = static_cast<int>(header.width);
  picture.pixels.height = static_cast<int>(header.height);
  picture.pixels.rgba.resize(static_cast<std::size_t>(bytes));
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) {
    rows[y] = picture.pixels.rgba.data() + std::size_t{y} * header.width * 4;
  }
  if (!read_rows(read.png, read.info, rows.data())) return std::nullopt;
  return picture;
}

}  // namespace kestro
