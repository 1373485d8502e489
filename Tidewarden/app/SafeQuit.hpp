#pragma once

// How the application quits: the model first puts the hardware into a safe state, and the quit
// goes on whether or not that worked, since the helper restores a safe state by itself once the
// application is gone.

#include <functional>

#include "platform/async/Task.hpp"

namespace tw::model {
class AppModel;
}

namespace tw::app {

// Asks `model` to prepare for termination, logs how that went, then calls `done` once.
platform::async::Task<void> quitSafely(model::AppModel& model, std::function<void()> done);

}  // namespace tw::app
