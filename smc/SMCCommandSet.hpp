#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smc/ChargeBackend.hpp"
#include "smc/SMCReading.hpp"

namespace tw::smc {

// One key write: exactly as many bytes as the key holds.
struct SMCWrite {
    std::string key;
    std::vector<std::uint8_t> bytes;

    bool operator==(const SMCWrite&) const = default;
};

// The writes of each charging command, fitted to one Mac. Each list is written entry by entry
// in order; an empty list means the command is not available.
struct SMCCommandSet {
    std::vector<SMCWrite> inhibitCharging;
    std::vector<SMCWrite> allowCharging;
    std::vector<SMCWrite> disableAdapter;
    std::vector<SMCWrite> enableAdapter;

    bool operator==(const SMCCommandSet&) const = default;

    // The set with four empty lists.
    static const SMCCommandSet& empty();

    // The backend's writes, keeping only keys this Mac has, with the adapter pair this Mac
    // supports ("CHIE", else "CH0I", else "CH0J", else none).
    static SMCCommandSet commands(ChargeBackend backend, const SMCReading& reader);
};

}  // namespace tw::smc
