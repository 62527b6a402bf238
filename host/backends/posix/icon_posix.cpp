/*
 * Decodes the PNG linked into the executable with a gdk-pixbuf loader and scales it when another
 * size is asked for. It then adds an alpha channel and copies the pixels into a tightly packed
 * 8-bit RGBA IconImage.
 */
#include "host/backends/posix/icon_posix.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstring>

namespace plink {

// Generated at build time from icons/32x32.png.
extern const unsigned char kEmbeddedIconPng[];
extern const std::size_t kEmbeddedIconPngSize;

namespace {

GdkPixbuf* decode_png(const unsigned char* data, std::size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, data, size, nullptr);
  // The loader is closed even when writing failed; an image comes only from a successful write and
  // close.
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader, so it is referenced before the loader is released.
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

std::optional<IconImage> load_embedded_icon(int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  GdkPixbuf* decoded = decode_png(kEmbeddedIconPng, kEmbeddedIconPngSize);
  if (!decoded) return std::nullopt;
  GdkPixbuf* sized = decoded;
  if (gdk_pixbuf_get_width(decoded) != width || gdk_pixbuf_get_height(decoded) != height) {
    sized = gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(decoded);
    if (!sized) return std::nullopt;
  }
  // Each branch holds its own reference, which keeps the single unref of sized balanced; passing
  // FALSE makes no colour transparent.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(sized) ? g_object_ref(sized) : gdk_pixbuf_add_alpha(sized, FALSE, 0, 0, 0);
  g_object_unref(sized);
  // Only 8 bits and 4 channels match the layout the row copy writes.
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
    if (rgba) g_object_unref(rgba);
    return std::nullopt;
  }
  IconImage icon;
  icon.width = static_cast<std::uint32_t>(width);
  icon.height = static_cast<std::uint32_t>(height);
  icon.rgba.resize(icon.width * icon.height * 4);
  // Rows may be padded; copy them one by one.
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  // Example: a 32-pixel-wide icon has 128-byte rows whatever the stride, and copying only
  // row_bytes stays inside the last row, which need not be padded.
  std::size_t row_bytes = icon.width * 4;
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    std::memcpy(icon.rgba.data() + y * row_bytes, pixels + static_cast<std::size_t>(y) * stride, row_bytes);
  }
  g_object_unref(rgba);
  return icon;
}

}  // namespace plink
