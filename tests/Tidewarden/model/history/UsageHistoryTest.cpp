// The battery history the model keeps: a sample every 30 s at the most, a damaged file set aside,
// no statistics without a history, and no statistics reaching a usage history that is gone.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/history/UsageHistory.hpp"
#include "core/history/BatterySample.hpp"

namespace tw::model {
namespace {

class UsageHistoryTest : public AppModelTest {
  protected:
    static core::BatterySnapshot cool(int percent = 60) {
        return testing::ScriptedBatteryReader::pluggedIn(percent, true);
    }
};

TEST_F(UsageHistoryTest, HistorySamplesAreWrittenAtMostEvery30Seconds) {
    make();
    struct Step {
        double stamp;
        bool written;
    };
    // 29 s after the first: skipped; 31 s: written. Then the clock is set back a little: nothing
    // until a stamp 30 s past the last written one; set back by most of an hour, the same. Set
    // back by more than an hour, or by a day, the spacing starts again from there, rather than
    // nothing until the clock has caught up.
    const Step steps[] = {{0, true},      {29, false},     {31, true},     {10, false},
                          {60, false},    {61, true},      {-3500, false}, {-3000, false},
                          {91, true},     {-3510, true},   {-3481, false}, {-3480, true},
                          {-89880, true}, {-89851, false}, {-89850, true}};
    std::int64_t rows = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.stamp);
        auto snapshot = cool();
        snapshot.timestamp = at(step.stamp);
        model->handleSnapshot(snapshot);
        rows += step.written ? 1 : 0;
        EXPECT_EQ(historyStore->count(), rows);
    }
    EXPECT_EQ(model->usageHistory().lastHistorySample(), at(-89850));
}

TEST_F(UsageHistoryTest, WithoutHistoryTheUsageStatisticsStayEmpty) {
    withHistory = false;
    makeAndStart();
    EXPECT_EQ(model->history(), nullptr);
    advance(1800);
    EXPECT_EQ(model->usageHistory().usageStats(), core::UsageStats::empty());
}

// A damaged history file is set aside with its journal and a new history starts, with a log line
// and a notice; a history that cannot be opened for another reason is left where it is.
TEST_F(UsageHistoryTest, ADamagedHistoryIsSetAsideAndStartedAfreshAnUnopenableOneIsLeftAlone) {
    const auto file = dir.path() / "history.sqlite";
    std::string damaged;
    for (int i = 0; i < 256; ++i) damaged += "not a database, not at all\n";
    {
        std::ofstream(file, std::ios::binary) << damaged;
        std::ofstream(file.string() + "-wal", std::ios::binary) << "an old journal";
    }
    platform::log::Capture log;
    makeAndStart();

    ASSERT_TRUE(model->history());
    EXPECT_EQ(model->history()->count(), 1) << "the first reading went into the new history";
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("history.sqlite.damaged-"))
            aside.push_back(entry.path());
    }
    std::sort(aside.begin(), aside.end());
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_EQ(aside[1].string(), aside[0].string() + "-wal");
    std::ifstream in(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    EXPECT_TRUE(log.contains("damaged"));
    auto notices = deliveredTitled(Notices::historyResetTitle);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].content.body.find(aside[0].filename().string()), std::string::npos);

    model.reset();
    notifications.delivered.clear();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(file);  // no file SQLite could open
    log.clear();
    makeAndStart();
    EXPECT_FALSE(model->history());
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_TRUE(deliveredTitled(Notices::historyResetTitle).empty());
    EXPECT_TRUE(log.contains("could not be opened"));
}

// The statistics' query runs off the main actor, and the usage history may be gone by the time it
// answers (the application quitting): the answer then changes nothing and tells no one. The
// object's storage outlives it here, so that an answer reaching the ended object is seen rather
// than landing in freed memory.
TEST_F(UsageHistoryTest, AnAnswerArrivingAfterTheUsageHistoryIsGoneIsDropped) {
    holdBackground = true;
    auto history = core::HistoryStore::openSettingDamagedAside(dir.path() / "own.sqlite",
                                                               smc::MacChip::appleSilicon);
    auto engine = std::make_shared<core::ChargeEngine>(
        executor, reader, nullptr, core::ChargeSettings{}, core::ControllerState{},
        [this] { return executor.now(); });
    int updates = 0;
    alignas(UsageHistory) std::byte storage[sizeof(UsageHistory)];
    auto* usage = new (storage) UsageHistory(UsageHistory::Dependencies{
        .background = background,
        .history = history,
        .engine = engine,
        .now = [this] { return executor.now(); },
        .statsUpdated = [&updates] { ++updates; },
    });
    auto snapshot = cool();
    snapshot.timestamp = executor.now();
    usage->recordSample(snapshot);

    run(usage->updateUsageStats());
    EXPECT_EQ(updates, 0) << "the query waits in the background";
    ASSERT_TRUE(background.runNext());
    pump();
    EXPECT_EQ(updates, 1);

    run(usage->updateUsageStats());
    usage->~UsageHistory();
    ASSERT_TRUE(background.runNext());
    pump();
    EXPECT_EQ(updates, 1);
}

}  // namespace
}  // namespace tw::model
