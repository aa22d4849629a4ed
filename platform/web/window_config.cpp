/*
 * Turns raw RGBA pixels into a GdkPixbuf once the dimensions match the buffer.
 */
#include "platform/web/window_config.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace web {

GdkPixbuf* make_icon(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0) return nullptr;
  // Widened before multiplying, so the product is not computed in int; 16 × 16 pixels need 1024
  // bytes.
  auto expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  if (image.pixels.size() != expected) return nullptr;
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  // The pixbuf keeps its own reference to the bytes.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace web
