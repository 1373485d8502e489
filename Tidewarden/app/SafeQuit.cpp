#include "Tidewarden/app/SafeQuit.hpp"

#include <exception>

#include "Tidewarden/model/AppModel.hpp"
#include "platform/log/Log.hpp"

namespace tw::app {
namespace {

const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "termination");
    return logger;
}

}  // namespace

platform::async::Task<void> quitSafely(model::AppModel& model, std::function<void()> done) {
    try {
        co_await model.prepareForTermination();
        logger().info("The hardware is in a safe state.");
    } catch (const std::exception& error) {
        // Quitting goes on: the helper restores a safe state by itself once we are gone.
        logger().error(error.what());
    }
    done();
}

}  // namespace tw::app
