#pragma once

#include <chrono>

namespace tw::design {

// How often a view draws the figures of the battery's readings at most (levels, watts, times,
// temperatures): a person reads a changing figure no faster than that, and at a simulated Mac
// running faster than real time the readings come more often.
inline constexpr std::chrono::milliseconds kFiguresPace{1000};

}  // namespace tw::design
