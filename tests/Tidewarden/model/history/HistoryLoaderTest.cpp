/*
 * Checks how stored battery readings become the published samples, health and insight of the
 * history page. The static loads are called directly, while the polling and one-time loads run as
 * tasks on a hand-driven executor that stands for the main actor, with their queries held in a
 * hand-driven background runner. A test therefore moves in steps: spawn the task, run the executor
 * so that a query is queued, then run the query and let the executor resume the task with its
 * answer. Between those steps the tests cancel tasks, start another loop, break the store or
 * destroy the loader, to pin down which answers may still be published.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "core/sqlite/Database.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"
#include "support/TempDir.hpp"

namespace tw::model {
namespace {

using Range = HistoryLoader::Range;
namespace async = platform::async;

TEST(HistoryLoaderRangeTest, RawValuesAndSpans) {
    struct Case {
        Range range;
        std::string raw;
        double seconds;
    };
    const std::vector<Case> table = {{Range::day, "24 hours", 86'400},
                                     {Range::week, "7 days", 604'800},
                                     {Range::month, "30 days", 2'592'000},
                                     {Range::quarter, "90 days", 7'776'000}};
    // The loop below pairs the two lists by index, so a size mismatch has to end the test before
    // an index runs past the shorter one.
    ASSERT_EQ(HistoryLoader::allRanges.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& c = table[i];
        EXPECT_EQ(HistoryLoader::allRanges[i], c.range) << "cases in picker order";
        EXPECT_EQ(rawValue(c.range), c.raw);
        EXPECT_EQ(HistoryLoader::span(c.range), c.seconds) << c.raw;
        EXPECT_EQ(HistoryLoader::rangeNames.parse(c.raw), c.range) << c.raw;
    }
}

TEST(HistoryLoaderRangeTest, OnlyTheExactTextNamesARange) {
    // The last entry passes its length, 7, to keep the terminating NUL as a seventh character.
    // Built from the literal alone it would be the six characters of "7 days", which is a valid
    // name.
    for (const std::string& text :
         std::vector<std::string>{"24 Hours", "7 Days", "24 hours ", " 7 days", "30  days",
                                  "90days", "", "day", "quarter", std::string("7 days\0", 7)}) {
        EXPECT_EQ(HistoryLoader::rangeNames.parse(text), std::nullopt) << '"' << text << '"';
    }
}

class HistoryLoaderTest : public ::testing::Test {
  protected:
    // A reading `secondsAgo` before the executor's start, at `percent`.
    core::BatterySample reading(double secondsAgo, std::int64_t percent = 50) {
        core::BatterySample s;
        // Counts back from executor.now() at the moment of the call, so a negative secondsAgo
        // gives a reading in the future, and two calls give equal timestamps only while the clock
        // stands still.
        s.timestamp = executor.now() - std::chrono::duration_cast<Date::duration>(
                                           std::chrono::duration<double>(secondsAgo));
        s.percent = percent;
        s.rawPercent = double(percent);
        s.temperatureC = 30;
        s.maxCapacity = 4500;
        s.designCapacity = 5000;
        s.cycleCount = 100;
        return s;
    }
    // Readings every `every` seconds from `fromAgo` down to `toAgo` seconds ago.
    void record(double fromAgo, double toAgo, double every, std::int64_t percent = 50) {
        // Both ends are included and the oldest reading goes in first: record(3'600, 0, 60) stores
        // 3'600 / 60 + 1 = 61 readings. The step must be above zero or the loop does not end.
        for (double ago = fromAgo; ago >= toAgo; ago -= every) store->insert(reading(ago, percent));
    }
    // Makes every later query of the store fail.
    void breakStore() { core::sqlite::Database(file).exec("DROP TABLE samples"); }

    // Runs the queries waiting in the background, then what they resumed on the main actor.
    void finishQueries() {
        // Drains the queue before the executor runs. A task resumed by runReady may queue a
        // further query, which then stays pending, so a load made of two queries in a row needs
        // two calls.
        while (background.runNext()) {
        }
        executor.runReady();
    }

    // Declaration order matters here: the folder must exist before the file path, the path before
    // the store that opens it, and the runner before the loader that is built on it. Destruction
    // goes the other way, so the store is gone before its folder.
    testing::TempDir dir;
    std::filesystem::path file = dir.path() / "history.sqlite";
    std::unique_ptr<core::HistoryStore> store =
        std::make_unique<core::HistoryStore>(file, smc::MacChip::appleSilicon);
    async::ManualExecutor executor;
    async::ManualRunner background;
    HistoryLoader loader{background};
};

TEST_F(HistoryLoaderTest, SamplesAreTheRangeAscendingAndAtMost360) {
    // This makes 172'800 / 120 + 1 = 1'441 readings, about 720 of them in the last day. That is
    // twice the limit of 360, so the load has to thin them out as well as cut off the older day.
    record(2 * 86'400, 0, 120);  // two days, a reading every two minutes
    auto day = HistoryLoader::loadSamples(*store, executor.now(), Range::day);
    ASSERT_FALSE(day.empty());
    EXPECT_LE(day.size(), 360u);
    EXPECT_GE(day.size(), 300u) << "a day of minutes fills most buckets";
    for (std::size_t i = 1; i < day.size(); ++i) EXPECT_LT(day[i - 1].timestamp, day[i].timestamp);
    EXPECT_GE(day.front().timestamp, reading(86'400).timestamp) << "older rows left out";

    // Fewer rows than points come back unchanged.
    store->clear();
    record(600, 0, 60, 77);
    auto few = HistoryLoader::loadSamples(*store, executor.now(), Range::week);
    ASSERT_EQ(few.size(), 11u);
    // Comparing whole samples shows that no field was averaged or rounded on the way. The clock
    // has not moved since record, so reading() rebuilds the same timestamps.
    EXPECT_EQ(few.front(), reading(600, 77));
    EXPECT_EQ(few.back(), reading(0, 77));
}

// A range's points lie about one bucket apart (a 360th of the range, with room for the partial
// buckets at both ends); the charts break where two lie more than three buckets apart. The
// threshold comes with the samples it belongs to: while a new range loads, the old range's
// samples keep their own.
TEST_F(HistoryLoaderTest, TheGapThresholdIsThreeBucketsOfTheRangeAndComesWithItsSamples) {
    // One bucket of a day is 86'400 / 359, about 240.7 s, which puts the threshold near 722 s. For
    // 90 days the same sum gives about 64'980 s, or 18 hours.
    EXPECT_DOUBLE_EQ(HistoryLoader::gapSeconds(Range::day), 3 * 86'400.0 / 359);
    EXPECT_DOUBLE_EQ(HistoryLoader::gapSeconds(Range::week), 3 * 604'800.0 / 359);
    EXPECT_DOUBLE_EQ(HistoryLoader::gapSeconds(Range::quarter), 3 * 7'776'000.0 / 359);
    // Before the first load the threshold is infinite, so no distance between two points can
    // exceed it.
    EXPECT_EQ(loader.samplesGapSeconds.get(), std::numeric_limits<double>::infinity());

    record(3'600, 0, 60);
    double gapWithSamples = 0;
    // The threshold is read inside the samples' own notice, so the loader must set it before it
    // publishes the samples. In the other order a chart redrawn by that notice would break its
    // lines by the previous range's threshold.
    auto watch = loader.samples.subscribe(
        [&](const auto&) { gapWithSamples = loader.samplesGapSeconds.get(); });
    auto week = async::spawn(executor, loader.pollSamples(Range::week, store.get()));
    executor.runReady();
    finishQueries();
    EXPECT_EQ(gapWithSamples, HistoryLoader::gapSeconds(Range::week));

    auto quarter = async::spawn(executor, loader.pollSamples(Range::quarter, store.get()));
    executor.runReady();
    EXPECT_EQ(loader.samplesGapSeconds.get(), HistoryLoader::gapSeconds(Range::week))
        << "the week's samples are still shown";
    finishQueries();
    EXPECT_EQ(gapWithSamples, HistoryLoader::gapSeconds(Range::quarter));
    week.cancel();
    quarter.cancel();
}

TEST_F(HistoryLoaderTest, AStoreErrorGivesNothing) {
    record(3'600, 0, 60);
    // The table is dropped through a second connection to the same file, so the store object stays
    // open and the error comes up in its next query.
    breakStore();
    EXPECT_TRUE(HistoryLoader::loadSamples(*store, executor.now(), Range::day).empty());
    EXPECT_TRUE(HistoryLoader::loadDailyHealth(*store, 365, executor.now()).empty());
    // A failed load must equal an insight built from no days at all, with the same last argument.
    EXPECT_EQ(HistoryLoader::loadInsight(*store, executor.now(), 35),
              core::HealthInsight({}, core::Calendar::current(), 35));
}

TEST_F(HistoryLoaderTest, PollsAtOnceThenEvery30Seconds) {
    record(3'600, 0, 60);
    auto task = async::spawn(executor, loader.pollSamples(Range::day, store.get()));
    executor.runReady();
    EXPECT_EQ(background.pending(), 1u) << "the first query runs at once, off the main actor";
    EXPECT_TRUE(loader.samples.get().empty()) << "published only once the query is back";
    finishQueries();
    EXPECT_EQ(loader.samples.get().size(), 61u);

    // Stamped ten seconds ahead, this reading is in the past by the poll at 30 s, which therefore
    // finds 61 + 1 = 62.
    store->insert(reading(-10));  // a reading arrives meanwhile
    executor.advance(29.9);
    EXPECT_EQ(background.pending(), 0u);
    executor.advance(0.1);
    EXPECT_EQ(background.pending(), 1u);
    finishQueries();
    EXPECT_EQ(loader.samples.get().size(), 62u);

    // Cancelling does not finish the task by itself; the executor has to run once more so that the
    // sleeping loop can wake and end.
    task.cancel();
    executor.runReady();
    EXPECT_TRUE(task.isDone());
}

TEST_F(HistoryLoaderTest, AFailingQueryPublishesAnEmptyList) {
    record(3'600, 0, 60);
    auto task = async::spawn(executor, loader.pollSamples(Range::day, store.get()));
    executor.runReady();
    finishQueries();
    // Without a filled list first, the empty one at the end would prove nothing.
    ASSERT_FALSE(loader.samples.get().empty());
    breakStore();
    executor.advance(30);
    finishQueries();
    EXPECT_TRUE(loader.samples.get().empty()) << "old samples kept after a failed query";
    task.cancel();
}

TEST_F(HistoryLoaderTest, WithoutAStoreTheLoopOnlySleeps) {
    int published = 0;
    auto watch = loader.samples.subscribe([&](const auto&) { ++published; });
    auto task = async::spawn(executor, loader.pollSamples(Range::day, nullptr));
    executor.runReady();
    // 95 s covers three full sleeps of 30 s and ends inside the fourth, hence the single timer
    // expected below.
    executor.advance(95);
    EXPECT_EQ(background.pending(), 0u);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(executor.pendingTimers(), 1u) << "still sleeping in 30 s steps";
    task.cancel();
    executor.runReady();
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

// The history page restarts its loop when the range changes. Whether the old loop is cancelled
// before the new one starts or only superseded by it, the old range's answer, arriving after the
// new loop began, is dropped, and the new range is asked for at once.
TEST_F(HistoryLoaderTest, ARangeSwitchPollsAtOnceAndDropsTheStaleAnswer) {
    // Eighty days reach well past the week but fit in the quarter, so the age of the first sample
    // shown tells which range's answer was published.
    record(80 * 86'400, 0, 3'600);
    for (bool cancelOld : {true, false}) {
        SCOPED_TRACE(cancelOld ? "old loop cancelled" : "old loop superseded");
        loader.samples.set({});
        auto week = async::spawn(executor, loader.pollSamples(Range::week, store.get()));
        executor.runReady();
        ASSERT_EQ(background.pending(), 1u);

        // The week's query is already queued and cancelling does not withdraw it, so two queries
        // are pending below in both passes.
        if (cancelOld) week.cancel();
        auto quarter = async::spawn(executor, loader.pollSamples(Range::quarter, store.get()));
        executor.runReady();
        ASSERT_EQ(background.pending(), 2u) << "the new range is asked for at once";

        background.runNext();  // the week's answer comes back first
        executor.runReady();
        EXPECT_TRUE(loader.samples.get().empty()) << "the old range's answer was published";
        EXPECT_TRUE(week.isDone());

        background.runNext();
        executor.runReady();
        const auto& shown = loader.samples.get();
        ASSERT_FALSE(shown.empty());
        EXPECT_LT(shown.front().timestamp, reading(7 * 86'400).timestamp) << "not the quarter";

        executor.advance(30);
        EXPECT_EQ(background.pending(), 1u) << "only the new loop polls on";
        // Cancelled while its second query is still queued, so finishQueries delivers an answer to
        // a loop that has ended.
        quarter.cancel();
        finishQueries();
        EXPECT_EQ(loader.samples.get(), shown) << "a cancelled loop's answer was published";
        executor.advance(60);
        EXPECT_EQ(background.pending(), 0u);
    }
}

TEST_F(HistoryLoaderTest, AnAnswerArrivingAfterTheLoaderIsGoneIsDropped) {
    record(3'600, 0, 60);
    // A loader of its own, so that it can be destroyed in the middle of a query while the runner,
    // executor and store the task still uses live on.
    auto owned = std::make_unique<HistoryLoader>(background);
    auto task = async::spawn(executor, owned->pollSamples(Range::day, store.get()));
    executor.runReady();
    ASSERT_EQ(background.pending(), 1u);
    owned.reset();
    finishQueries();
    EXPECT_TRUE(task.isDone());
    executor.advance(60);
    EXPECT_EQ(background.pending(), 0u);
}

TEST_F(HistoryLoaderTest, HealthThenInsightAreLoadedOnce) {
    // Two readings a day for five days, the capacity falling a little each day.
    for (int day = 5; day >= 1; --day) {
        for (double hour : {20.0, 8.0}) {
            // Gives ten readings 12 hours apart, from 5 * 24 - 8 = 112 hours ago to 24 - 20 = 4
            // hours ago, so none lies in the future.
            auto s = reading(day * 86'400.0 - hour * 3'600);
            s.maxCapacity = 4600 - day * 10;
            store->insert(s);
        }
    }
    std::vector<std::string> order;
    auto h = loader.health.subscribe([&](const auto&) { order.push_back("health"); });
    auto i = loader.insight.subscribe([&](const auto&) { order.push_back("insight"); });
    auto task = async::spawn(executor, loader.loadHealth(store.get(), 35));
    executor.runReady();
    finishQueries();
    // The insight query is queued only when the task resumes with the health answer, after the
    // first call has emptied the queue.
    finishQueries();
    EXPECT_EQ(order, (std::vector<std::string>{"health", "insight"}));
    EXPECT_EQ(loader.health.get(),
              store->dailyHealth(365, executor.now(), core::Calendar::current()));
    ASSERT_TRUE(loader.insight.get());
    EXPECT_EQ(*loader.insight.get(), HistoryLoader::loadInsight(*store, executor.now(), 35));
    EXPECT_TRUE(task.isDone());
    executor.advance(3'600);
    EXPECT_EQ(background.pending(), 0u) << "loaded once, not polled";
}

TEST_F(HistoryLoaderTest, HealthWithoutAStoreOrAfterCancellationPublishesNothing) {
    int published = 0;
    auto h = loader.health.subscribe([&](const auto&) { ++published; });
    auto i = loader.insight.subscribe([&](const auto&) { ++published; });
    auto none = async::spawn(executor, loader.loadHealth(nullptr, 35));
    executor.runReady();
    EXPECT_EQ(background.pending(), 0u);
    EXPECT_TRUE(none.isDone());

    auto cancelled = async::spawn(executor, loader.loadHealth(store.get(), 35));
    executor.runReady();
    ASSERT_EQ(background.pending(), 1u);
    cancelled.cancel();
    finishQueries();
    EXPECT_EQ(published, 0);
    // The cancelled task stops after its health query: that answer is dropped and the insight is
    // not asked for.
    EXPECT_EQ(background.pending(), 0u);
}

}  // namespace
}  // namespace tw::model
