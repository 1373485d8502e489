/*
 * Checks that Unix signals are passed on through Qt's event loop, in order of arrival, and not
 * from inside the handler. A notifier takes over the disposition of its signals while it lives and
 * gives it back when destroyed. The tests raise real signals in their own process, so a notifier
 * must exist first: the default action of SIGUSR1 and SIGUSR2 ends the process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "platform/Error.hpp"
#include "platform/qt/UnixSignalNotifier.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

using testing::processEventsUntil;
using testing::qtApplication;

TEST(UnixSignalNotifierTest, ArrivalsComeOnTheEventLoopAndTheOldDispositionComesBack) {
    qtApplication();
    struct sigaction before {};
    ::sigaction(SIGUSR1, nullptr, &before);
    {
        UnixSignalNotifier notifier({SIGUSR1, SIGUSR2});
        std::vector<int> received;
        QObject::connect(&notifier, &UnixSignalNotifier::received,
                         [&](int signalNumber) { received.push_back(signalNumber); });
        // Raised in the reverse of the constructor's list, so the order checked below can come
        // only from arrival.
        ASSERT_EQ(::raise(SIGUSR2), 0);
        ASSERT_EQ(::raise(SIGUSR1), 0);
        EXPECT_TRUE(received.empty()) << "told inside the handler";
        ASSERT_TRUE(processEventsUntil([&] { return received.size() == 2; }));
        EXPECT_EQ(received, (std::vector<int>{SIGUSR2, SIGUSR1}));

        // One signal has one notifier: a second would silently steal the first one's arrivals.
        EXPECT_THROW(UnixSignalNotifier({SIGUSR1}), Error);
    }
    struct sigaction after {};
    ::sigaction(SIGUSR1, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    // Once free again, the signal can be caught anew.
    UnixSignalNotifier again({SIGUSR1});
    bool told = false;
    QObject::connect(&again, &UnixSignalNotifier::received, [&] { told = true; });
    ::raise(SIGUSR1);
    EXPECT_TRUE(processEventsUntil([&] { return told; }));
}

TEST(UnixSignalNotifierTest, AReceiverMayDestroyTheNotifier) {
    qtApplication();
    auto* notifier = new UnixSignalNotifier({SIGUSR2});
    // Both signals are raised before the loop runs, so the second is outstanding when the first
    // call deletes the notifier, and it must not be delivered.
    int told = 0;
    QObject::connect(notifier, &UnixSignalNotifier::received, [&] {
        ++told;
        delete notifier;
    });
    ::raise(SIGUSR2);
    ::raise(SIGUSR2);
    ASSERT_TRUE(processEventsUntil([&] { return told > 0; }));
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace tw::platform::qt
