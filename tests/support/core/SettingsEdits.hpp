#pragma once

#include <utility>

#include "core/charge/ChargeEngine.hpp"

namespace tw::testing {

// A test's setup that puts these settings in place whole. Views never do: they hand the model an
// edit of the fields they change.
inline core::ChargeEngine::SettingsEdit replacedBy(core::ChargeSettings settings) {
    return [settings = std::move(settings)](core::ChargeSettings& s) { s = settings; };
}

}  // namespace tw::testing
