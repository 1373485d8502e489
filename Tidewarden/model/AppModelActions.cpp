// Quitting: what the model undoes before the application ends, so the Mac is left charging as
// it would without us unless the user chose to keep the limit.

#include <exception>

#include "Tidewarden/model/AppModel.hpp"

namespace tw::model {

namespace async = platform::async;

async::Task<void> AppModel::prepareForTermination() {
    sleepControl_.deactivate();
    audioMuter_.unmute();
    engine_->stop();
    if (controlAvailable() && !engine_->settings().get().keepLimitWhenClosed) {
        try {
            co_await helper_->resetToSafeState();
        } catch (const std::exception&) {
            // The helper's watchdog restores a safe state by itself once we are gone.
        }
    }
}

}  // namespace tw::model
