#pragma once

// The two kinds of JSON value every layer names, without the cost of the full JSON header (a
// .cpp that reads or builds values includes <nlohmann/json.hpp> itself).
//   Json         stored values and records, where key order carries no meaning.
//   OrderedJson  what the Mac hands over and takes back (registry dictionaries, preferences,
//                the requests and replies that carry them): keys stay in the order they were
//                given, as a registry search that takes the first match relies on.

#include <nlohmann/json_fwd.hpp>

namespace tw {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace tw
