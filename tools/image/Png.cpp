/*
 * Holds an RGB picture in memory, checks its planned size and writes it as PNG with libpng.
 * WritePng builds a table of row pointers into the picture, lets EncodePng write to a pending
 * path, and commits only after both encoding and closing succeeded. EncodePng hands errors back as
 * text, so exceptions are raised only after libpng has finished.
 */
#include "Png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include "../common/Files.h"
#include "../common/ToolError.h"
#include "../common/PendingFile.h"

namespace mirel_tool {

RgbImage::RgbImage(int width, int height, Rgb background)
    : width_(width), height_(height), pixels_(size_t(width) * height * 3) {
  for (size_t i = 0; i < pixels_.size(); i += 3) {
    pixels_[i] = background.r;
    pixels_[i + 1] = background.g;
    pixels_[i + 2] = background.b;
  }
}

void RgbImage::Set(int x, int y, Rgb color) {
  // Pixels outside the picture are dropped silently, so a Fill that crosses the edge is clipped.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::uint8_t* p = pixels_.data() + (size_t(y) * width_ + x) * 3;
  p[0] = color.r;
  p[1] = color.g;
  p[2] = color.b;
}

void RgbImage::Fill(int x, int y, int scale, Rgb color) {
  for (int dy = 0; dy < scale; ++dy)
    for (int dx = 0; dx < scale; ++dx) Set(x * scale + dx, y * scale + dy, color);
}

void CheckImageSize(long long width, long long height, std::string const& path) {
  // Testing the sides first bounds the product below: two sides of at most 1000000 give 10^12,
  // well within long long.
  if (width > kMaxImageSide || height > kMaxImageSide) {
    FailOutput(path, "the picture would be " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels; at most " +
                         std::to_string(kMaxImageSide) + " a side are drawn");
  }
  if (width * height > kMaxImagePixels) {
    FailOutput(path, "the picture would be " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels (" +
                         std::to_string(width * height / 1000000) + " million); at most " +
                         std::to_string(kMaxImagePixels / 1000000) +
                         " million are drawn (a smaller --scale or a shorter input fits)");
  }
}

namespace {

// libpng reports errors by longjmp; this function keeps no C++ objects with
// destructors alive across the setjmp, so the jump skips nothing. Returns an
// empty text on success, else libpng's reason.
char const* EncodePng(RgbImage const& image, std::FILE* file, png_bytep* rows) {
  // Static storage keeps the text valid after the jump and after the return, until the next call
  // on the same thread.
  static thread_local char message[256];
  message[0] = '\0';
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, message,
      [](png_structp p, png_const_charp text) {
        std::snprintf(static_cast<char*>(png_get_error_ptr(p)), 256, "%s", text);
        // libpng requires that an error handler does not return; the jump lands at the setjmp
        // below.
        png_longjmp(p, 1);
      },
      [](png_structp, png_const_charp) {});
  if (!png) return "libpng could not start";
  png_infop info = png_create_info_struct(png);
  // An error in any libpng call further down comes back here with a nonzero value, and the write
  // struct is freed before returning.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return message[0] ? message : "libpng failed";
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()),
               static_cast<png_uint_32>(image.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return "";
}

}  // namespace

void WritePng(RgbImage const& image, std::string const& path) {
  PendingFile pending(path);
  std::vector<png_bytep> rows(static_cast<size_t>(image.Height()));
  // libpng's row type is not const, though writing only reads the rows.
  for (int y = 0; y < image.Height(); ++y) rows[size_t(y)] = const_cast<png_bytep>(image.Row(y));
  std::FILE* file = std::fopen(pending.WritePath().c_str(), "wb");
  if (!file) FailOutput(path, "cannot be written: " + SystemReason(errno));
  std::string reason = EncodePng(image, file, rows.data());
  // Closes before looking at the reason, so the file is closed on both paths. Closing also flushes
  // buffered data, so a full disk may show only here.
  bool closed = std::fclose(file) == 0;
  if (!reason.empty()) FailOutput(path, "cannot be written: " + reason);
  if (!closed) FailOutput(path, "cannot be written: " + SystemReason(errno));
  pending.Commit();
}

}  // namespace mirel_tool
