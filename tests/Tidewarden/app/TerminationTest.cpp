#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/Termination.hpp"

namespace tw::app {
namespace {

using design::testing::designApp;
using design::testing::processEventsUntil;

// The model's preparation, finished by the test when it chooses.
struct FakePreparation {
    int started = 0;
    std::function<void()> done;
    Termination::Preparation function() {
        return [this](std::function<void()> finish) {
            ++started;
            done = std::move(finish);
        };
    }
};

TEST(TerminationTest, TheFirstRequestQuitsOnlyAfterThePreparationAndOnlyOnce) {
    int quits = 0;
    Termination termination([&] { ++quits; });
    FakePreparation preparation;
    termination.setPreparation(preparation.function());

    termination.request();
    EXPECT_TRUE(termination.terminating());
    EXPECT_EQ(preparation.started, 1);
    EXPECT_EQ(quits, 0) << "quit before the hardware was safe";

    preparation.done();
    EXPECT_EQ(quits, 1);
    preparation.done();
    termination.request();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(preparation.started, 1);
}

TEST(TerminationTest, ASecondRequestDuringThePreparationQuitsAtOnceAndTheLateEndIsHarmless) {
    int quits = 0;
    auto termination = std::make_unique<Termination>([&] { ++quits; });
    FakePreparation preparation;
    termination->setPreparation(preparation.function());

    termination->request();
    termination->request();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(preparation.started, 1);

    // The preparation may end after the application object is gone.
    termination.reset();
    preparation.done();
    EXPECT_EQ(quits, 1);
}

TEST(TerminationTest, APreparationThatEndsAtOnceQuitsAtOnceAndNoModelMeansNoWait) {
    int quits = 0;
    Termination termination([&] { ++quits; });
    termination.setPreparation([](std::function<void()> done) { done(); });
    termination.request();
    EXPECT_EQ(quits, 1);

    int early = 0;
    Termination beforeTheModel([&] { ++early; });
    beforeTheModel.request();
    EXPECT_EQ(early, 1);
}

TEST(TerminationTest, TerminationSignalsTakeTheSamePath) {
    designApp();
    for (int signalNumber : {SIGTERM, SIGINT}) {
        int quits = 0;
        Termination termination([&] { ++quits; });
        FakePreparation preparation;
        termination.setPreparation(preparation.function());
        termination.watchTerminationSignals();

        ASSERT_EQ(::raise(signalNumber), 0);
        ASSERT_TRUE(processEventsUntil([&] { return preparation.started == 1; })) << signalNumber;
        EXPECT_EQ(quits, 0);
        preparation.done();
        EXPECT_EQ(quits, 1);
    }
}

}  // namespace
}  // namespace tw::app
