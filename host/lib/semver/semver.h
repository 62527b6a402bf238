// Semantic versions (SemVer 2.0.0): strict parsing, text form and the update check's total order. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/result.h"

namespace plink::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, dot-separated in the text
  std::vector<std::string> build;  // build metadata identifiers

  // Equal when every part is equal, build metadata included.
  friend bool operator==(const Version&, const Version&) = default;
};

// Strict SemVer 2.0.0; a leading "v" is an error (see strip_leading_v).
plink::Result<Version> parse(std::string_view text);

// Removes every leading 'v' character.
std::string_view strip_leading_v(std::string_view text);

std::string to_string(const Version& v);

// Total order: numbers, then pre-release (none is higher), then build metadata (none is lower).
// Returns <0, 0 or >0; 0 exactly when a == b.
int compare(const Version& a, const Version& b);

}  // namespace plink::semver
