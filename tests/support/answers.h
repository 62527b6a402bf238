// Test helper: a command answer as a plain JSON value, for comparing with literals.
#pragma once

#include <nlohmann/json.hpp>

#include "host/lib/result.h"

namespace plink::testing {

inline Result<nlohmann::json> plain(const Result<nlohmann::ordered_json>& answer) {
  if (!answer) return answer.failure();
  return nlohmann::json(answer.value());
}

}  // namespace plink::testing
