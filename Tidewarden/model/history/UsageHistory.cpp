#include "Tidewarden/model/history/UsageHistory.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Tidewarden/model/notices/Notices.hpp"
#include "core/history/BatterySample.hpp"
#include "platform/log/Log.hpp"
#include "platform/time/Elapsed.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

const platform::log::Logger& historyLog() {
    static const platform::log::Logger logger(
        std::string(shared::HelperConstants::appBundleIdentifier), "history");
    return logger;
}

std::string inQuotes(const std::string& text) {
    return "\u201c" + text + "\u201d";
}

}  // namespace

std::shared_ptr<core::HistoryStore> openBatteryHistory(
    const std::function<std::shared_ptr<core::HistoryStore>(smc::MacChip)>& open, smc::MacChip chip,
    const std::function<void(Notice)>& report) {
    if (!open) return nullptr;
    std::shared_ptr<core::HistoryStore> history;
    try {
        history = open(chip);
    } catch (const std::exception& e) {
        // The application runs without history; only the log says why.
        historyLog().error(std::string("The battery history could not be opened, so none "
                                       "is kept this time: ") +
                           e.what());
        return nullptr;
    }
    if (history && history->setAside()) {
        const auto& aside = *history->setAside();
        historyLog().error("The battery history was damaged (" + aside.reason +
                           "); it was moved to " + inQuotes(aside.file.string()) +
                           " and a new history started.");
        report(Notices::historyReset(aside.file.filename().string()));
    }
    return history;
}

UsageHistory::UsageHistory(Dependencies dependencies)
    : deps_(std::move(dependencies)), self_(std::make_shared<UsageHistory*>(this)) {}

UsageHistory::~UsageHistory() {
    // A query still running sees this gone from here on.
    self_.reset();
}

void UsageHistory::recordSample(const core::BatterySnapshot& snapshot) {
    const auto& history = deps_.history;
    // A last sample after this reading's time is from before the clock went back. Nothing is
    // written until a reading is 30 s past that sample, so the history never gets a sample
    // earlier than one it holds and its charts draw no line back in time. That wait lasts as
    // long as the step back; the line is drawn at an hour: a time sync or a person correcting
    // the clock steps back by less, and costs at most an hour of samples, while a longer wait
    // would leave the day chart nothing new for more than the hour it shows at the least, and a
    // clock set back by days would stop the history for days. Beyond an hour the spacing starts
    // again from this reading, its samples lying among older ones.
    if (!history || (lastHistorySample_ &&
                     !hasElapsedOrWentFarBack(*lastHistorySample_, snapshot.timestamp,
                                              historySampleInterval, historyLongestWaitBack))) {
        return;
    }
    try {
        history->insert(core::BatterySample::fromSnapshot(snapshot));
    } catch (const std::exception&) {
        // A lost sample; the next one comes in 30 s.
    }
    lastHistorySample_ = snapshot.timestamp;
}

void UsageHistory::pruneOldSamples() {
    if (!deps_.history) return;
    try {
        deps_.history->prune(addSeconds(deps_.now(), -historyRetention));
    } catch (const std::exception&) {
        // Old rows stay until the next launch.
    }
}

async::Task<void> UsageHistory::updateUsageStats() {
    if (!deps_.history) co_return;
    const int limit = deps_.engine->settings().get().effectiveLimit();
    const Date to = deps_.now();
    const Date from = addSeconds(to, -usageStatsSpan);
    auto work = [history = deps_.history, from, to]() -> std::vector<core::BatterySample> {
        try {
            return history->samples(from, to, usageStatsMaxPoints);
        } catch (const std::exception&) {
            return {};
        }
    };
    std::weak_ptr<UsageHistory*> weak = self_;
    auto pending = async::runBlocking(deps_.background, std::move(work));
    auto samples = co_await pending;
    // Hold no reference across the wait: this may go while the query runs.
    auto self = weak.lock();
    if (!self) co_return;
    UsageHistory& usage = **self;
    usage.usageStats_ = core::UsageStats(samples, limit);
    usage.deps_.statsUpdated();
}

}  // namespace tw::model
