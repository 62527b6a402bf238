// The executable's own icon: the 32 x 32 PNG embedded at build time, decoded to RGBA.
#pragma once

#include <optional>

#include "host/contracts/icon_image.h"

namespace plink {

// Scaled when another size is asked for; none when decoding fails.
std::optional<IconImage> load_embedded_icon(int width, int height);

}  // namespace plink
