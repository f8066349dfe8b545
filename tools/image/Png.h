#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel_tool {

struct Rgb {
  std::uint8_t r, g, b;
};

// An 8-bit RGB picture, rows from the top.
class RgbImage {
 public:
  RgbImage(int width, int height, Rgb background);
  int Width() const { return width_; }
  int Height() const { return height_; }
  void Set(int x, int y, Rgb color);
  // A `scale` x `scale` square for the logical pixel (x, y).
  void Fill(int x, int y, int scale, Rgb color);
  std::uint8_t const* Row(int y) const { return pixels_.data() + size_t(y) * width_ * 3; }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

// Largest picture the tool draws: pixels per side, and pixels in all (64
// million, 192 MiB in memory while it is drawn).
constexpr int kMaxImageSide = 1000000;
constexpr long long kMaxImagePixels = 1LL << 26;

// Throws ToolError (output) naming `path` when a picture of `width` x
// `height` pixels is beyond those limits.
void CheckImageSize(long long width, long long height, std::string const& path);

// Writes the picture as PNG through libpng; the file appears only when it is
// complete. Throws ToolError (output) naming the file on failure.
void WritePng(RgbImage const& image, std::string const& path);

}  // namespace mirel_tool
