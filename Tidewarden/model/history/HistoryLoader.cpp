/*
 * Runs blocking store queries on a background runner and publishes their answers from the
 * coroutine that asked. The loader may be destroyed while a query runs, so each coroutine holds
 * the shared lifetime record and consults it before it publishes. The static load functions use no
 * loader state, which lets them run on another thread, and they turn a failed query into an empty
 * result.
 */
#include "Tidewarden/model/history/HistoryLoader.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "core/history/HistoryReduction.hpp"
#include "core/time/Calendar.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

Date secondsBefore(Date date, double seconds) {
    return date -
           std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

HistoryLoader::HistoryLoader(async::BlockingRunner& background) : background_(background) {}

HistoryLoader::~HistoryLoader() {
    // A coroutine still suspended here reads this flag through its own shared copy once it
    // resumes.
    lifetime_->alive = false;
}

async::Task<void> HistoryLoader::pollSamples(Range range, core::HistoryStore* store) {
    // Copied into the frame: after each suspension the loop asks it, not the loader, whether it
    // may still publish.
    const auto lifetime = lifetime_;
    // A second call raises this to 2 while the first loop still holds 1, so the first ends at its
    // next check.
    const auto generation = ++lifetime->pollGeneration;
    auto current = [&] { return lifetime->alive && lifetime->pollGeneration == generation; };
    async::BlockingRunner& background = background_;
    for (;;) {
        if (co_await async::isCancelled() || !current()) co_return;
        if (store) {
            const Date now = (co_await async::currentExecutor()).now();
            auto loaded = co_await async::runBlocking(
                background, [store, now, range] { return loadSamples(*store, now, range); });
            if (co_await async::isCancelled() || !current()) co_return;
            // Set before the samples, so code reacting to new samples already reads the gap that
            // belongs to them.
            samplesGapSeconds.set(gapSeconds(range));
            samples.set(std::move(loaded));
        }
        // The wait starts once the query is done: a query of 2 s puts the rounds 32 s apart.
        co_await async::sleepFor(pollInterval);
    }
}

async::Task<void> HistoryLoader::loadHealth(core::HistoryStore* store, double warmThresholdC,
                                            int days) {
    if (!store) co_return;
    const auto lifetime = lifetime_;
    async::BlockingRunner& background = background_;
    auto& executor = co_await async::currentExecutor();

    Date now = executor.now();
    auto daily = co_await async::runBlocking(
        background, [store, days, now] { return loadDailyHealth(*store, days, now); });
    if (co_await async::isCancelled() || !lifetime->alive) co_return;
    // Published before the second query starts, so it shows without waiting for the insight; a
    // cancellation in between leaves the old insight standing.
    health.set(std::move(daily));

    // Read again because the first query may have taken a while, and the insight's window ends at
    // this time.
    now = executor.now();
    auto explained = co_await async::runBlocking(background, [store, now, warmThresholdC] {
        return loadInsight(*store, now, warmThresholdC);
    });
    if (co_await async::isCancelled() || !lifetime->alive) co_return;
    insight.set(std::move(explained));
}

double HistoryLoader::gapSeconds(Range range) {
    return 3 * core::SampleDownsampler::bucketWidth(span(range), maxPoints);
}

std::vector<core::BatterySample> HistoryLoader::loadSamples(core::HistoryStore& store, Date now,
                                                            Range range) {
    try {
        return store.samples(secondsBefore(now, span(range)), now, maxPoints);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<core::DailyHealth> HistoryLoader::loadDailyHealth(core::HistoryStore& store, int days,
                                                              Date now) {
    try {
        return store.dailyHealth(days, now, core::Calendar::current());
    } catch (const std::exception&) {
        return {};
    }
}

core::HealthInsight HistoryLoader::loadInsight(core::HistoryStore& store, Date now,
                                               double warmThresholdC) {
    std::vector<core::BatterySample> recent;
    try {
        recent = store.samples(secondsBefore(now, insightWindow), now);
    } catch (const std::exception&) {
        recent.clear();
    }
    // Outside the try: only a failed query is absorbed, while an exception thrown here leaves the
    // function.
    return core::HealthInsight(recent, core::Calendar::current(), warmThresholdC);
}

}  // namespace tw::model
