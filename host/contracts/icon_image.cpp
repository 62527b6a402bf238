/*
 * Builds an IconImage from BGRA pixels. When the colour data has no alpha, alpha is taken from a
 * separately read mask; blue and red are then swapped in place.
 */
#include "host/contracts/icon_image.h"

#include <algorithm>

namespace plink {

std::optional<IconImage> icon_from_bgra(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                        const std::function<std::optional<std::vector<std::uint8_t>>()>& read_mask) {
  std::size_t pixels = static_cast<std::size_t>(width) * height;
  // A size mismatch gives none before read_mask is ever called.
  if (bgra.size() != pixels * 4) return std::nullopt;
  bool has_alpha = false;
  for (std::size_t i = 0; i < pixels && !has_alpha; ++i) has_alpha = bgra[4 * i + 3] != 0;
  if (!has_alpha) {
    auto mask = read_mask();
    if (!mask) return std::nullopt;
    // A mask shorter than the image leaves the remaining pixels at alpha 0.
    std::size_t n = std::min(pixels, mask->size() / 4);
    for (std::size_t i = 0; i < n; ++i) bgra[4 * i + 3] = (*mask)[4 * i] == 0 ? 255 : 0;
  }
  for (std::size_t i = 0; i < pixels; ++i) std::swap(bgra[4 * i], bgra[4 * i + 2]);
  return IconImage{std::move(bgra), width, height};
}

}  // namespace plink
