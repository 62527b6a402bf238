// Places the main window's two views from its inner size, scale factor and the immersive flag.
// Main thread, or a private-URL thread (then the whole rule is queued to the main thread).
#pragma once

#include <optional>
#include <string_view>

#include "host/contracts/shell.h"

namespace plink {

struct App;

// The window's scale factor, 1.0 when it cannot be read.
double scale_or_one(Shell& shell, std::string_view window);

// `size`: a physical inner size from a resize event; none reads the window's current inner size. Called off
// the main thread, the rule is queued to it and reads the window's size when it runs.
void layout_webviews(App& app, std::string_view window, std::optional<PhysicalSize> size);

}  // namespace plink
