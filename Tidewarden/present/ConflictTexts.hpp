#pragma once

// The line that names the other charge limiters running beside this one, as the first-run
// guide's helper page and the system page both show it.

#include <string>
#include <vector>

namespace tw::present {

// "A, B is running": the names of the other charge limiters in the model's order. The verb stays
// singular whatever the number of names.
std::string conflictsText(const std::vector<std::string>& names);

}  // namespace tw::present
