/*
 * Loads the executable's icon resource at a requested size and turns it into an IconImage.
 * read_bitmap reads the icon's colour bitmap as top-down 32-bit pixels, and the result goes to
 * icon_from_bgra along with a way to read the mask. Every GDI handle obtained along the way is
 * then released.
 */
#include <windows.h>

#include "host/backends/win32/win32_os.h"

namespace plink {
namespace {

// All rows of a bitmap as top-down 32-bit pixels; none when not every row was copied.
std::optional<std::vector<std::uint8_t>> read_bitmap(HBITMAP bitmap, int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks GetDIBits for top-down rows, so row 0 of the buffer is the image's top
  // row.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  // GetDIBits needs a device context and returns the number of rows it copied; a failed context
  // counts as zero rows.
  int rows = dc ? GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) : 0;
  if (dc) DeleteDC(dc);
  if (rows != height) return std::nullopt;
  return pixels;
}

bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

std::optional<IconImage> load_icon_resource_win32(int width, int height) {
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return std::nullopt;
  HANDLE image = LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (!valid(image)) return std::nullopt;
  auto icon = static_cast<HICON>(image);
  ICONINFO info{};
  // GetIconInfo hands back bitmaps the caller owns, which is why both are deleted below on every
  // path after this point.
  if (!GetIconInfo(icon, &info)) {
    DestroyIcon(icon);
    return std::nullopt;
  }
  std::optional<IconImage> result;
  // Monochrome icons carry no colour bitmap and are not supported.
  if (valid(info.hbmColor)) {
    if (auto colour = read_bitmap(info.hbmColor, width, height)) {
      // The mask is passed as a callable instead of being read up front.
      result = icon_from_bgra(std::move(*colour), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                              [&] { return read_bitmap(info.hbmMask, width, height); });
    }
    DeleteObject(info.hbmColor);
  }
  if (valid(info.hbmMask)) DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  return result;
}

}  // namespace plink
