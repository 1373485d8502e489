/*
 * Picks the charge limit to ask for from a hold level, the adapter state and the user's target.
 * nextHold's result is meant to go back in as previousHold on its next call, because nothing is
 * stored here, and the same value feeds resolve or the Intel variant.
 */
#include "core/charge/MacOSLimitSetting.hpp"

#include <algorithm>

namespace tw::core {

namespace {
// A hold below this is no level worth holding (the battery is nearly empty or unread).
constexpr int kMinimumHold = 11;
constexpr int kFirmwareFloor = 20;
constexpr int kFull = 100;
}  // namespace

std::optional<int> MacOSLimitSetting::limitPercent() const {
    if (auto l = std::get_if<Limit>(&value)) return l->percent;
    return std::nullopt;
}

std::string MacOSLimitSetting::description() const {
    if (auto l = std::get_if<Limit>(&value)) return "limit(" + std::to_string(l->percent) + ")";
    return "off";
}

std::optional<int> MacOSLimitSetting::nextHold(std::optional<int> previousHold, bool inhibit,
                                               bool adapterDisabled,
                                               const std::function<std::optional<int>()>& read) {
    if (!inhibit || adapterDisabled) return std::nullopt;
    std::optional<int> level = read ? read() : std::nullopt;
    // A failed reading keeps the hold already reached instead of ending it.
    if (!level) return previousHold;
    if (!previousHold) return level;
    return std::max(*previousHold, *level);
}

MacOSLimitSetting MacOSLimitSetting::resolve(std::optional<int> hold, bool adapterDisabled,
                                             std::optional<int> target) {
    if (adapterDisabled) return off();
    // A full hold means off even with a lower target: hold 100 and target 80 give off, while hold
    // 5 falls through to limit 80.
    if (hold && *hold >= kMinimumHold) return *hold < kFull ? limit(*hold) : off();
    if (target && *target < kFull) return limit(*target);
    return off();
}

int IntelLimitSetting::value(std::optional<int> target, std::optional<int> hold) {
    int t = target ? std::clamp(*target, kFirmwareFloor, kFull) : kFull;
    // The floor is applied last, so hold 15 with target 80 gives 20, and hold 75 with target 60
    // gives 60.
    if (hold && *hold >= kMinimumHold) return std::max(std::min(*hold, t), kFirmwareFloor);
    return t;
}

}  // namespace tw::core
