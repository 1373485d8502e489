// What the views are shown of the battery when its readings stop: the engine keeps its last
// reading and decision by its own rules, but the model shows none once a read fails or no reading
// came for a while, and the next reading brings them back.

#include "AppModelFixture.hpp"

namespace tw::model {
namespace {

class AppModelReadingTest : public AppModelTest {
  protected:
    // Held at the limit: the hold a stopped Mac must not go on showing.
    void startHolding(HelperStatus status) {
        reader->current = testing::ScriptedBatteryReader::pluggedIn(85);
        helper->status = std::move(status);
        makeAndStart();
        ASSERT_TRUE(model->shownSnapshot());
        ASSERT_TRUE(model->shownDecision());
        ASSERT_TRUE(model->shownDecision()->status.is<core::ChargeStatus::Holding>());
        ASSERT_FALSE(model->readingStale.get());
    }
    bool showsNoReading() const {
        return model->readingStale.get() && !model->shownSnapshot() && !model->shownDecision();
    }
    // The engine itself still has them: only what is shown changes.
    bool engineKeepsItsOwn() const {
        return model->engine().snapshot().get() && model->engine().decision().get();
    }
};

TEST_F(AppModelReadingTest, AReadThatFailsShowsNoReadingAtOnceUntilTheNextReading) {
    // Without control the engine's read error stays set between readings, so a second failure
    // brings the same text again; it counts all the same.
    for (auto status : {HelperStatus::running("1.0"), HelperStatus::notInstalled()}) {
        SCOPED_TRACE(status.is<HelperStatus::Running>() ? "with control" : "without control");
        startHolding(status);
        for (int round = 0; round < 2; ++round) {
            reader->failWith = "noBattery";
            advance(30);  // the engine's next loop
            EXPECT_TRUE(showsNoReading());
            EXPECT_TRUE(engineKeepsItsOwn());

            reader->failWith.reset();
            advance(30);
            EXPECT_FALSE(model->readingStale.get());
            ASSERT_TRUE(model->shownDecision());
            EXPECT_TRUE(model->shownDecision()->status.is<core::ChargeStatus::Holding>());
        }
        model.reset();
    }
}

TEST_F(AppModelReadingTest, ReadingsThatStopComingAreShownAsNoneOnceTooOld) {
    startHolding(HelperStatus::running("1.0"));
    model->engine().stop();
    advance(10);  // its last settle re-ticks
    int changes = 0;
    auto counted = model->objectWillChange.subscribe([&] { ++changes; });
    const double lastRead = reader->readTimes.back();

    // Nothing fails: only the reading's age tells. Not before it is too old...
    advance(lastRead + AppModel::readingLifetime - 1 - executor.elapsed());
    EXPECT_FALSE(model->readingStale.get());
    EXPECT_TRUE(model->shownDecision());
    // ... and by the refresh's next look after that.
    advance(AppModel::refreshInterval + 1);
    EXPECT_TRUE(showsNoReading());
    EXPECT_TRUE(engineKeepsItsOwn());
    EXPECT_GT(changes, 0) << "the views are told";

    model->engine().start();
    pump();
    EXPECT_FALSE(model->readingStale.get());
    EXPECT_TRUE(model->shownSnapshot());
}

}  // namespace
}  // namespace tw::model
