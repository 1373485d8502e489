#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "shared/PowerMode.hpp"

namespace tw::core {

// The energy mode per power source.
struct PowerModeSettings {
    shared::PowerMode battery = shared::PowerMode::automatic;
    shared::PowerMode charger = shared::PowerMode::automatic;

    bool operator==(const PowerModeSettings&) const = default;
};

// One power-mode change for the helper.
struct PowerModeCommand {
    shared::PowerSourceScope scope = shared::PowerSourceScope::all;
    shared::PowerMode mode = shared::PowerMode::automatic;

    bool operator==(const PowerModeCommand&) const = default;

    // The fewest changes that take `current` to `wanted`, in sending order: none when equal; one
    // for all sources when both should end up alike; else battery first, then charger.
    static std::vector<PowerModeCommand> commands(const PowerModeSettings& current,
                                                  const PowerModeSettings& wanted);
};

// Reads the power-management tool's custom-settings listing.
namespace PMSetParser {

// The modes of the "Battery…:" and "AC…:" sections; none unless both are given.
std::optional<PowerModeSettings> parse(std::string_view listing);

}  // namespace PMSetParser

}  // namespace tw::core
