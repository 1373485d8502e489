/*
 * Checks that a signal becomes work on a queue: first in a child process, which an unhandled
 * SIGTERM would end, then in the test process itself by means of raise. The in-process test
 * depends on its order: the signal is set to ignored before the source exists, the handler is set
 * before resume, and the first disposition comes back last. Signals that cannot be caught must be
 * refused at construction.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include "platform/Error.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/SignalSource.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(SignalSourceTest, SigtermReachesTheHandlerInsteadOfEndingTheProcess) {
    tw::testing::Subprocess child(
        {tw::testing::testProgram("tw_test_peer").string(), "sigterm-handler"});
    // A SIGTERM sent before the child is ready could end it.
    ASSERT_TRUE(child.waitForLine("ready"));
    child.signal(SIGTERM);
    EXPECT_EQ(child.readLine(), "handled SIGTERM");
    auto status = child.wait();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << "the child was ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(SignalSourceTest, RunsTheHandlerOnItsQueueAndRestoresTheDispositionOnCancel) {
    struct sigaction ignore {};
    // Ignored differs from the default, so finding SIG_IGN after cancel proves that the earlier
    // setting was put back.
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);

    Queue queue("test.signals");
    std::mutex m;
    std::condition_variable cv;
    int handled = 0;
    bool onQueue = true;
    SignalSource source(SIGUSR2, queue);
    source.setEventHandler([&] {
        std::lock_guard lock(m);
        onQueue = onQueue && queue.isCurrent();
        ++handled;
        cv.notify_all();
    });
    source.resume();
    ASSERT_EQ(::raise(SIGUSR2), 0);
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return handled == 1; }));
    }
    // Raised only after the first was handled, because a standard signal raised again while
    // pending is delivered once.
    ASSERT_EQ(::raise(SIGUSR2), 0);
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return handled == 2; }));
        EXPECT_TRUE(onQueue);
    }

    source.cancel();
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGUSR2, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ::sigaction(SIGUSR2, &before, nullptr);
}

TEST(SignalSourceTest, RefusesSignalsThatCannotBeCaught) {
    EXPECT_THROW(SignalSource(SIGKILL, Queue("test.kill")), Error);
    // 0 is not a signal number.
    EXPECT_THROW(SignalSource(0, Queue("test.zero")), Error);
}

}  // namespace
}  // namespace tw::platform::dispatch
