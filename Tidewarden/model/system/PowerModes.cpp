#include "Tidewarden/model/system/PowerModes.hpp"

#include <exception>
#include <utility>

#include "platform/time/Elapsed.hpp"

namespace tw::model {

namespace async = platform::async;

PowerModes::PowerModes(Dependencies dependencies)
    : powerModes(std::nullopt, &dependencies.objectWillChange),
      deps_(std::move(dependencies)),
      self_(std::make_shared<PowerModes*>(this)) {}

PowerModes::~PowerModes() {
    // A change still waiting to start sees this gone from here on.
    self_.reset();
}

double PowerModes::hostNow() const {
    return deps_.hostSeconds ? deps_.hostSeconds()
                             : secondsSinceReferenceDate(deps_.mainActor.now());
}

async::Task<std::optional<core::PowerModeSettings>> PowerModes::readPowerModesInBackground() {
    if (!deps_.readPowerModes) co_return std::nullopt;
    // The work and its task are named: a lambda made inside the awaited expression is destroyed
    // twice by this compiler's coroutines.
    auto work = [read = deps_.readPowerModes]() -> std::optional<core::PowerModeSettings> {
        try {
            return read();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto pending = async::runBlocking(deps_.background, std::move(work));
    co_return co_await pending;
}

async::Task<void> PowerModes::refreshPowerModes(bool force) {
    const Date at = deps_.mainActor.now();
    const double host = hostNow();
    const bool dashboard = deps_.isDashboardVisible && deps_.isDashboardVisible();
    if (readAt_ && !force && !dashboard) {
        // Hidden, the modes are read every 300 s for a change a person made elsewhere (ours, and
        // macOS's power notification, force a read), which comes at a person's pace: so 300 s
        // must also have passed on this machine's clock, pmset being a child process each time.
        if (!hasElapsed(*readAt_, at, powerModesReadInterval) ||
            host - readAtHost_ < powerModesReadInterval * deps_.hostPaceShare) {
            co_return;
        }
    }
    // Set before the read, so that a failed read also waits its turn.
    readAt_ = at;
    readAtHost_ = host;
    auto modes = co_await readPowerModesInBackground();
    if (modes != powerModes.get()) powerModes.set(modes);
}

void PowerModes::setPowerMode(core::PowerModeSettings target) {
    if (!deps_.controlAvailable || !deps_.controlAvailable()) {
        deps_.actionError.set(std::string(powerModesNeedHelperText));
        return;
    }
    async::spawn(deps_.mainActor, applyGuarded(self_, target));
}

async::Task<void> PowerModes::applyGuarded(Weak weak, core::PowerModeSettings target) {
    PowerModes* modes = nullptr;
    if (auto self = weak.lock()) modes = *self;
    // Hold no reference across the wait: the modes may go while the task waits.
    if (!modes) co_return;
    co_await modes->applyPowerModes(target);
}

async::Task<void> PowerModes::applyPowerModes(core::PowerModeSettings target) {
    auto read = co_await readPowerModesInBackground();
    const core::PowerModeSettings current =
        read ? *read : powerModes.get().value_or(core::PowerModeSettings{});
    for (const auto& command : core::PowerModeCommand::commands(current, target)) {
        std::optional<std::string> failure;
        try {
            co_await deps_.helper->setPowerMode(command.mode, command.scope);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            deps_.actionError.set(std::move(failure));
            break;
        }
    }
    powerModes.set(co_await readPowerModesInBackground());
}

}  // namespace tw::model
