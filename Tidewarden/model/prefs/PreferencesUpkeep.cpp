#include "Tidewarden/model/prefs/PreferencesUpkeep.hpp"

#include <utility>

#include "platform/log/Log.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

const platform::log::Logger& storeLog() {
    static const platform::log::Logger logger(
        std::string(shared::HelperConstants::appBundleIdentifier), "store");
    return logger;
}

}  // namespace

PreferencesUpkeep::PreferencesUpkeep(Dependencies dependencies)
    : deps_(std::move(dependencies)), self_(std::make_shared<PreferencesUpkeep*>(this)) {}

PreferencesUpkeep::~PreferencesUpkeep() {
    // A reset still waiting to run sees this gone from here on.
    self_.reset();
}

void PreferencesUpkeep::resetPreferences() {
    async::spawn(deps_.mainActor, resetChargeSettings(self_));
    AppPreferences defaults;
    // The first-run guide is not shown again.
    defaults.onboardingCompleted = true;
    deps_.setPreferences(std::move(defaults));
}

async::Task<void> PreferencesUpkeep::resetChargeSettings(std::weak_ptr<PreferencesUpkeep*> weak) {
    PreferencesUpkeep* upkeep = nullptr;
    if (auto self = weak.lock()) upkeep = *self;
    // Hold no reference across the wait: this may go while the engine works.
    if (!upkeep) co_return;
    auto pending = upkeep->deps_.engine->updateSettings(
        [](core::ChargeSettings& settings) { settings = core::ChargeSettings{}; });
    co_await pending;
}

void PreferencesUpkeep::preferencesFellBackToMemory(const std::string& sentence) {
    storeLog().error(
        "The preferences cannot be saved, so they are kept in memory until Tidewarden quits: " +
        sentence);
    deps_.reportKeptInMemory(sentence);
}

}  // namespace tw::model
