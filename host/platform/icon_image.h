// An RGBA image: 4 bytes per pixel (red, green, blue, alpha), rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace plink {

struct IconImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace plink
