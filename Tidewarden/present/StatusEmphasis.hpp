#pragma once

// What a piece of state asks of the eye, in words rather than colours: the views hand it to the
// widget kit, which alone knows how each one looks in light and dark.

#include <optional>

#include "core/charge/ChargeDecision.hpp"

namespace tw::present {

enum class Emphasis { success, warning, processing, danger, neutral, info, primary };

// The emphasis of what the charge controller is doing, decided by its case alone; no status yet
// is `neutral`.
Emphasis statusEmphasis(const std::optional<core::ChargeStatus>& status);

}  // namespace tw::present
