#pragma once

// The stored history behind the charts. Each page that draws history makes its own loader and,
// from its own task, keeps the samples of a range fresh or loads the daily health and the health
// insight once. The queries run off the main actor; the results are published on it.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/history/BatterySample.hpp"
#include "core/history/HealthInsight.hpp"
#include "core/history/HistoryStore.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/async/Task.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"
#include "platform/util/EnumNames.hpp"

namespace tw::model {

class HistoryLoader {
  public:
    // The spans the history can be shown over; the raw values are the picker's labels.
    enum class Range { day, week, month, quarter };
    // Parsing is exact: letter case and blanks included.
    static constexpr auto rangeNames = enumNames<Range>({
        {Range::day, "24 hours"},
        {Range::week, "7 days"},
        {Range::month, "30 days"},
        {Range::quarter, "90 days"},
    });
    static constexpr std::array<Range, 4> allRanges = rangeNames.values();

    friend constexpr std::string_view rawValue(Range range) { return rangeNames.name(range); }
    // The range's length in seconds.
    static constexpr double span(Range range) {
        switch (range) {
            case Range::day:
                return 86'400;
            case Range::week:
                return 604'800;
            case Range::month:
                return 2'592'000;
            case Range::quarter:
                return 7'776'000;
        }
        return 0;
    }
    static constexpr int maxPoints = 360;
    // How far apart two neighbouring points of a range's samples may lie before a chart must
    // break its line between them: three bucket widths of the range. Points of neighbouring
    // buckets lie less than two widths apart, so only a hole of more than a whole bucket (the
    // application closed, the Mac asleep) parts them this far.
    static double gapSeconds(Range range);
    static constexpr double pollInterval = 30;
    // How far back the insight looks.
    static constexpr double insightWindow = 2'592'000;

    // Queries run on `background`, which must outlive the loader.
    explicit HistoryLoader(platform::async::BlockingRunner& background);
    ~HistoryLoader();
    HistoryLoader(const HistoryLoader&) = delete;
    HistoryLoader& operator=(const HistoryLoader&) = delete;

    // Told before any published property changes.
    platform::observe::Signal<> objectWillChange;
    // The samples of the range last polled, ascending, at most `maxPoints`.
    platform::observe::Published<std::vector<core::BatterySample>> samples{{}, &objectWillChange};
    // gapSeconds of the range `samples` belong to, published with them (a new range's threshold
    // never meets the old range's samples); infinite before the first samples.
    platform::observe::Published<double> samplesGapSeconds{std::numeric_limits<double>::infinity(),
                                                           &objectWillChange};
    // One entry per day with capacity readings.
    platform::observe::Published<std::vector<core::DailyHealth>> health{{}, &objectWillChange};
    platform::observe::Published<std::optional<core::HealthInsight>> insight{std::nullopt,
                                                                             &objectWillChange};

    // Keeps `samples` fresh until the calling task is cancelled: a query at once, then one every
    // `pollInterval` seconds. Without a store it only sleeps. A loop that is cancelled, or
    // superseded by a later pollSamples on this loader, publishes nothing more and ends, so the
    // answer of an old range that arrives late never replaces the new range's samples. The
    // store must outlive the loop.
    platform::async::Task<void> pollSamples(Range range, core::HistoryStore* store);

    // Loads the daily health of the last `days` days into `health`, then the insight of the
    // last 30 days (warm above `warmThresholdC`) into `insight`; without a store nothing. A
    // cancelled task publishes nothing more.
    platform::async::Task<void> loadHealth(core::HistoryStore* store, double warmThresholdC,
                                           int days = 365);

    // The queries themselves; they block, so they run off the main actor. A store error gives
    // an empty list (and the insight of no samples).
    static std::vector<core::BatterySample> loadSamples(core::HistoryStore& store, Date now,
                                                        Range range);
    static std::vector<core::DailyHealth> loadDailyHealth(core::HistoryStore& store, int days,
                                                          Date now);
    static core::HealthInsight loadInsight(core::HistoryStore& store, Date now,
                                           double warmThresholdC);

  private:
    // Outlives the loader for as long as a loop holds it, so a loop resumed after the loader is
    // gone finds out without touching it.
    struct Lifetime {
        bool alive = true;
        std::uint64_t pollGeneration = 0;
    };

    platform::async::BlockingRunner& background_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace tw::model
