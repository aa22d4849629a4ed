// What a top-level window is opened with, and the window icon conversion.
// Thread: UI thread for make_icon (it creates a GdkPixbuf); the structs are plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace web {

// An image as 4 bytes per pixel (R, G, B, A), rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct WindowConfig {
  std::string title;
  int width = 1280;   // inner size in logical pixels
  int height = 820;
  std::optional<RgbaImage> icon;
};

// A new pixbuf holding a copy of IMAGE, or nullptr when the image is empty or
// its buffer does not hold width × height × 4 bytes (the window then has no icon).
GdkPixbuf* make_icon(const RgbaImage& image);

}  // namespace web
