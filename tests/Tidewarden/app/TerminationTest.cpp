#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>
#include <functional>
#include <memory>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/Termination.hpp"

namespace tw::app {
namespace {

using design::testing::designApp;
using design::testing::processEventsUntil;

// Lets the event loop read what the signal handlers wrote.
void readPendingSignals() {
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
}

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
    // SIGHUP: the terminal the application was started from was closed.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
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

TEST(TerminationTest, ASecondHangupDoesNotCutTheSafeQuitShort) {
    // A closed terminal hangs up on the shell, which hangs up on its jobs, and on the foreground
    // job directly: the application may hear it twice for one closing.
    designApp();
    int quits = 0;
    Termination termination([&] { ++quits; });
    FakePreparation preparation;
    termination.setPreparation(preparation.function());
    termination.watchTerminationSignals();

    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(processEventsUntil([&] { return preparation.started == 1; }));
    ASSERT_EQ(::raise(SIGHUP), 0);
    // The handler has written to the notifier's pipe before raise returned: one pass of the
    // event loop reads it.
    readPendingSignals();
    EXPECT_EQ(quits, 0) << "a second hangup quit before the hardware was safe";
    // Asking to terminate again still means "now".
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(processEventsUntil([&] { return quits == 1; }));
    preparation.done();
    EXPECT_EQ(quits, 1);
}

TEST(TerminationTest, AnIgnoredHangupStaysIgnored) {
    // Started under nohup: closing the terminal is meant to leave the application running.
    designApp();
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
    {
        int quits = 0;
        Termination termination([&] { ++quits; });
        FakePreparation preparation;
        termination.setPreparation(preparation.function());
        termination.watchTerminationSignals();
        ASSERT_EQ(::raise(SIGHUP), 0);
        readPendingSignals();
        EXPECT_EQ(preparation.started, 0);
        EXPECT_EQ(quits, 0);
    }
    ::sigaction(SIGHUP, &previous, nullptr);
}

}  // namespace
}  // namespace tw::app
