#pragma once

// Links of the "tidewarden" scheme: other programs, scripts and the user open the dashboard or
// change charging with them. A link is scheme "://" host, optionally "/" and a number
// (tidewarden://limit/80). Nothing is ever answered to the sender; a link that means nothing is
// dropped without a trace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::model {

class AppModel;
class WindowRouter;

inline constexpr std::string_view kURLScheme = "tidewarden";

// What a link says: its host, lower-cased (empty when it has none), and the number of its first
// path component when that is one.
struct DeepLink {
    std::string host;
    std::optional<std::int64_t> number;

    bool operator==(const DeepLink&) const = default;
};

// A signed 64-bit decimal: an optional single "+" or "-", then one or more ASCII digits and
// nothing else; none for anything else, including values outside the 64-bit range.
std::optional<std::int64_t> parseLinkNumber(std::string_view text);

// The link's host and number; none when the text has no scheme or another one than "tidewarden"
// (compared without case).
std::optional<DeepLink> parseDeepLink(std::string_view url);

// Acts on a link with the given model and router: opens the dashboard, sets the limit, starts or
// stops a special charging mode. Returns at once; the model's work runs as tasks of its own on
// the model's main actor.
void handleURL(AppModel& model, WindowRouter& router, std::string_view url);

}  // namespace tw::model
