/*
 * Checks that power source changes reach a handler by two independent channels, a change source
 * and a named notification, and that the engine reacts to them. Both channels only queue work on
 * an executor that the tests run by hand, so delivery can be examined before and after it happens.
 * The first fixture tests the observer alone; the second plugs it into an engine through its
 * factory and reads the effect from the times at which the reader was used.
 */
#include <gtest/gtest.h>

#include <memory>

#include "EngineFixture.hpp"
#include "core/charge/PowerSourceObserver.hpp"
#include "platform/iokit/PowerSources.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/notify/Notify.hpp"
#include "platform/testing/FakeNotifyCenter.hpp"
#include "platform/testing/FakePowerSources.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::core::testing {
namespace {

const std::string kSourceName(platform::mac::protocol::notifyName::powerSourcesSource);

// A power-source service that cannot make a change source.
class NoSourcePowerSources final : public platform::iokit::PowerSourceService {
  public:
    std::optional<std::vector<platform::iokit::Dictionary>> copyPowerSourceDescriptions() override {
        return std::nullopt;
    }
    std::unique_ptr<platform::iokit::PowerSourceChangeSource> createChangeSource(
        std::function<void()>) override {
        // A null source makes hasSource report false, and the observer must manage with
        // notifications alone.
        return nullptr;
    }
};

// A notify center whose registrations fail.
class RefusingNotifyCenter final : public platform::notify::NotifyCenter {
  public:
    std::uint32_t post(std::string_view) override { return platform::notify::statusFailed; }
    platform::notify::Registration registerHandler(std::string, std::function<void()>) override {
        // The failed status comes with a token of -1, which the observer must not present as a
        // real token.
        return {platform::notify::statusFailed, -1};
    }
    std::uint32_t cancel(int) override { return platform::notify::statusInvalidToken; }
};

// Counts handler calls. The observer's handler refers to this fixture, so the tests keep the
// observer in a local variable that is gone before the fixture is.
class PowerSourceObserverTest : public ::testing::Test {
  protected:
    std::unique_ptr<PowerSourceObserver> make(platform::iokit::PowerSourceService* sources,
                                              platform::notify::NotifyCenter* notify) {
        return std::make_unique<PowerSourceObserver>(
            executor, [this] { ++calls; }, sources, notify);
    }

    platform::async::ManualExecutor executor;
    platform::iokit::FakePowerSources powerSources;
    platform::notify::FakeNotifyCenter notifyCenter;
    int calls = 0;
};

// Two signals give two calls, so the channels aren't merged. A notification under another name
// adds nothing.
TEST_F(PowerSourceObserverTest, EachChannelCallsTheHandlerOnTheMainActor) {
    auto observer = make(&powerSources, &notifyCenter);
    EXPECT_TRUE(observer->hasSource());
    EXPECT_TRUE(observer->notifyToken().has_value());

    powerSources.signalChange();
    notifyCenter.post(kSourceName);
    notifyCenter.post("com.apple.system.powersources.percent");  // another name: not ours
    // Still zero because the work is only queued until runReady.
    EXPECT_EQ(calls, 0) << "the handler runs on the main actor, not on the channel's thread";
    executor.runReady();
    EXPECT_EQ(calls, 2);
}

// Covers both sides of destruction: two calls queued before the reset must be dropped when the
// executor runs, and signals sent afterwards must have no effect either.
TEST_F(PowerSourceObserverTest, NothingReachesTheHandlerAfterDestruction) {
    auto observer = make(&powerSources, &notifyCenter);
    powerSources.signalChange();  // already on its way to the main actor
    notifyCenter.post(kSourceName);
    observer.reset();
    executor.runReady();
    powerSources.signalChange();
    notifyCenter.post(kSourceName);
    executor.runReady();
    EXPECT_EQ(calls, 0);
}

// Losing one channel must not disable the other, and losing both must still leave an observer that
// can be built and destroyed.
TEST_F(PowerSourceObserverTest, EitherChannelAloneStillDelivers) {
    NoSourcePowerSources noSource;
    RefusingNotifyCenter refusing;
    struct Case {
        const char* name;
        platform::iokit::PowerSourceService* sources;
        platform::notify::NotifyCenter* notify;
        bool hasSource;
        bool hasToken;
        int expectedCalls;
    };
    const Case cases[] = {
        {.name = "notify only",
         .sources = &noSource,
         .notify = &notifyCenter,
         .hasSource = false,
         .hasToken = true,
         .expectedCalls = 1},
        {.name = "change source only",
         .sources = &powerSources,
         .notify = &refusing,
         .hasSource = true,
         .hasToken = false,
         .expectedCalls = 1},
        {.name = "neither",
         .sources = &noSource,
         .notify = &refusing,
         .hasSource = false,
         .hasToken = false,
         .expectedCalls = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        // Made inside the loop so it is destroyed before the next row. A surviving observer would
        // still be registered with the shared fakes and add its own calls.
        auto observer = make(c.sources, c.notify);
        EXPECT_EQ(observer->hasSource(), c.hasSource);
        EXPECT_EQ(observer->notifyToken().has_value(), c.hasToken);
        // Both channels are signalled in every row; only those the observer managed to register
        // with can raise the count.
        powerSources.signalChange();
        notifyCenter.post(kSourceName);
        executor.runReady();
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

class EngineNotificationTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Replaced before any test calls start, so the engine builds its observer on the fakes
        // instead of the system's services.
        engine->makePowerSourceObserver = [this](platform::async::Executor& mainActor,
                                                 PowerSourceObserver::Handler handler) {
            return std::make_unique<PowerSourceObserver>(mainActor, std::move(handler),
                                                         &powerSources, &notifyCenter);
        };
    }
    // The observer must go before the fake services it is registered with.
    void TearDown() override { engine.reset(); }
    // Members of this class are destroyed before those of EngineTest, so the inherited engine
    // would outlive these fakes if TearDown didn't release it.
    platform::iokit::FakePowerSources powerSources;
    platform::notify::FakeNotifyCenter notifyCenter;
};

// Starting reads at 0. The two signals at 10 cause two reads at 10, each beginning a series of
// follow-ups 1, 2.5 and 5 seconds later. Only the second series survives, so 11, 12.5 and 15
// appear once each.
TEST_F(EngineNotificationTest, APowerSourceNotificationTicksOncePerChannelAndSettlesUntilStopped) {
    engine->start();
    executor.advance(10.0);
    ASSERT_NE(engine->powerSourceObserver(), nullptr);

    powerSources.signalChange();
    notifyCenter.post(kSourceName);
    executor.advance(10.0);
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0, 10, 10, 11, 12.5, 15}))
        << "one tick per notification; the second series replaces the first";

    engine->stop();
    EXPECT_EQ(engine->powerSourceObserver(), nullptr);
    powerSources.signalChange();
    notifyCenter.post(kSourceName);
    executor.advance(60.0);
    // Still the six reads from before stop, although both channels fired and a minute passed.
    EXPECT_EQ(reader->readTimes.size(), 6u);
}

// The signal is queued while the engine exists and run after it is gone. The single read is the
// one from starting.
TEST_F(EngineNotificationTest, ANotificationForAReleasedEngineIsIgnored) {
    engine->start();
    executor.runReady();
    powerSources.signalChange();
    engine.reset();  // drops the observer with it
    // Advances time instead of only running ready work, so a late follow-up read would show up
    // too.
    executor.advance(10.0);
    EXPECT_EQ(reader->readTimes.size(), 1u);
}

}  // namespace
}  // namespace tw::core::testing
