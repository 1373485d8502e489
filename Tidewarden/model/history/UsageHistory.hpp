#pragma once

// The battery history the application keeps and what it learns from it: a sample of the engine's
// readings every 30 s at the most, samples older than 90 days pruned at each launch, and the
// usage statistics of the last seven days behind the advice, worked out off the main actor.

#include <functional>
#include <memory>
#include <optional>

#include "Tidewarden/model/notices/NotificationService.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/history/Recommendations.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/async/Task.hpp"
#include "platform/time/Date.hpp"
#include "smc/MacChip.hpp"

namespace tw::model {

// Opens the history database for `chip` with `open`; none when there is no opener or it throws
// (the application then runs without history, and the log says why). A damaged file the opening
// set aside is logged and told through `report`.
std::shared_ptr<core::HistoryStore> openBatteryHistory(
    const std::function<std::shared_ptr<core::HistoryStore>(smc::MacChip)>& open, smc::MacChip chip,
    const std::function<void(Notice)>& report);

class UsageHistory {
  public:
    // Every reference must outlive this.
    struct Dependencies {
        platform::async::BlockingRunner& background;
        // The database; none when it could not be opened, and then nothing is kept.
        const std::shared_ptr<core::HistoryStore>& history;
        // The engine whose effective limit the statistics are judged against.
        const std::shared_ptr<core::ChargeEngine>& engine;
        std::function<Date()> now;
        // Told after the statistics were worked out again.
        std::function<void()> statsUpdated;
    };

    static constexpr double usageStatsInterval = 1800;
    static constexpr double historyRetention = 7'776'000;  // 90 days
    static constexpr double historySampleInterval = 30;    // between two stored samples
    // A clock set back by up to this much is waited out; see recordSample.
    static constexpr double historyLongestWaitBack = 3600;
    static constexpr double usageStatsSpan = 604'800;  // 7 days
    static constexpr int usageStatsMaxPoints = 20'160;

    explicit UsageHistory(Dependencies dependencies);
    ~UsageHistory();
    UsageHistory(const UsageHistory&) = delete;
    UsageHistory& operator=(const UsageHistory&) = delete;

    // Stores the reading unless the last stored one is less than 30 s older (or newer: a clock set
    // back waits until it is 30 s past that one).
    void recordSample(const core::BatterySnapshot& snapshot);
    // Removes the samples older than 90 days; on failure they stay until the next launch.
    void pruneOldSamples();
    // Works the statistics out again from the last seven days' samples.
    platform::async::Task<void> updateUsageStats();

    const core::UsageStats& usageStats() const { return usageStats_; }
    std::optional<Date> lastHistorySample() const { return lastHistorySample_; }

  private:
    Dependencies deps_;
    core::UsageStats usageStats_ = core::UsageStats::empty();
    std::optional<Date> lastHistorySample_;
    // The statistics' background query holds this weakly, so its answer reaches no usage history
    // that is gone.
    std::shared_ptr<UsageHistory*> self_;
};

}  // namespace tw::model
