#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tw::platform::update {

// A release number of dot-separated decimal parts ("1.3.5"); none for anything else, so that a
// version we cannot order is never taken for a newer one.
std::optional<std::vector<std::uint32_t>> parseVersion(std::string_view text);

// Orders two versions part by part, numerically ("1.10" after "1.9"); missing parts count as 0
// ("2" equals "2.0"). Both must parse: call parseVersion first.
int compareVersions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// True when `candidate` parses and is later than `current`; a current version that does not
// parse is older than every release.
bool isNewerVersion(std::string_view candidate, std::string_view current);

}  // namespace tw::platform::update
