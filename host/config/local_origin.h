// Answers the views' requests on the local origin from the page bundle; backend-independent.
//
// Threads: any; requests from several views may be answered at the same time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/config/page_bundle.h"

namespace plink {

// WebKitGTK serves pages only from a scheme of our own; the origin it gives them.
inline constexpr std::string_view kLocalScheme = "plink";
inline constexpr std::string_view kLocalOrigin = "plink://localhost";

struct LocalResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// One request for `url`; `local_origin` is the origin the pages are served from (no trailing "/").
LocalResponse answer_local_request(const PageBundle& bundle, std::string_view local_origin, std::string_view url);

// The served type: file signatures of the body first (unless the path ends in ".svg"), then the
// path's extension.
std::string_view local_content_type(std::string_view path, std::span<const std::uint8_t> body);

}  // namespace plink
