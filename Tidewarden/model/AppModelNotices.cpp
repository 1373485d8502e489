// What the model does with the engine's reports: saving settings and state, telling the helper
// whether to keep the limit, notifications for events and advice, history samples, the
// keep-awake battery rules and the lid lock.

#include <exception>
#include <map>
#include <string>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/notices/RecommendationTexts.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "core/history/BatterySample.hpp"

namespace tw::model {

namespace async = platform::async;

void AppModel::saveChargeSettings(const core::ChargeSettings& settings) {
    store_.save(settings, PreferenceKey::chargeSettings);
    launch(&AppModel::syncKeepLimitOnDisconnect);
}

async::Task<void> AppModel::syncKeepLimitOnDisconnect() {
    if (!controlAvailable()) co_return;
    try {
        co_await helper_->setKeepLimitOnDisconnect(engine_->settings().get().keepLimitWhenClosed);
    } catch (const std::exception&) {
        // Sent again at the next settings change or when control comes back.
    }
}

void AppModel::saveControllerState(const core::ControllerState& state) {
    store_.save(state, PreferenceKey::controllerState);
}

void AppModel::handleSnapshot(const core::BatterySnapshot& snapshot) {
    liveMonitor_->ingest(snapshot);
    advice_.updateRecommendation();
    usageHistory_.recordSample(snapshot);

    sleepControl_.checkBatteryRules(snapshot, preferences.get());
    lidLock_.observe(snapshot.lidClosed, sleepBeingPrevented(),
                     preferences.get().lockWhenLidClosedAndSleepDisabled);
}

}  // namespace tw::model
