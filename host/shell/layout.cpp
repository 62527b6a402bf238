#include "host/shell/layout.h"

namespace plink {

// Placeholder until the layout rule lands.
void layout_webviews(App&, std::string_view, std::optional<PhysicalSize>) {}

}  // namespace plink
