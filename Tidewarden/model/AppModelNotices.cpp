// What the model does with each battery reading: it hands it to the live monitor, the advice, the
// history, the keep-awake battery rules and the lid lock.

#include "Tidewarden/model/AppModel.hpp"

namespace tw::model {

void AppModel::handleSnapshot(const core::BatterySnapshot& snapshot) {
    liveMonitor_->ingest(snapshot);
    advice_.updateRecommendation();
    usageHistory_.recordSample(snapshot);

    sleepControl_.checkBatteryRules(snapshot, preferences.get());
    lidLock_.observe(snapshot.lidClosed, keepAwake_.sleepBeingPrevented(),
                     preferences.get().lockWhenLidClosedAndSleepDisabled);
}

}  // namespace tw::model
