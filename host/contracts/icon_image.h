// An RGBA image: 4 bytes per pixel (red, green, blue, alpha), rows top to bottom.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace plink {

struct IconImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Turns top-down BGRA colour pixels into RGBA. When no pixel has alpha, alpha comes from the mask
// (opaque where the mask's first byte is 0); `read_mask` is called only then, and its failure gives none.
std::optional<IconImage> icon_from_bgra(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                        const std::function<std::optional<std::vector<std::uint8_t>>()>& read_mask);

}  // namespace plink
