#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tw::core {

// The macOS charge limit the helper wants: a limit in percent, or off.
struct MacOSLimitSetting {
    struct Limit {
        int percent = 0;
        bool operator==(const Limit&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };

    std::variant<Limit, Off> value = Off{};

    static MacOSLimitSetting limit(int percent) { return {Limit{percent}}; }
    static MacOSLimitSetting off() { return {Off{}}; }

    bool isOff() const { return std::holds_alternative<Off>(value); }
    std::optional<int> limitPercent() const;
    // "limit(80)" or "off", as log lines show it.
    std::string description() const;

    bool operator==(const MacOSLimitSetting&) const = default;

    // The level to hold while charging is paused: it only rises during one pause, to the
    // highest level read since the pause began.
    static std::optional<int> nextHold(std::optional<int> previousHold, bool inhibit,
                                       bool adapterDisabled,
                                       const std::function<std::optional<int>()>& read);
    // The macOS limit that holds `hold`, or else charges to `target`.
    static MacOSLimitSetting resolve(std::optional<int> hold, bool adapterDisabled,
                                     std::optional<int> target);
};

// The firmware charge limit (BCLM) the helper wants on Intel Macs.
namespace IntelLimitSetting {
int value(std::optional<int> target, std::optional<int> hold);
}

}  // namespace tw::core
