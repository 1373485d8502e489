// Checks of clients that never end: a read of the client's executable can block for good (a file
// system that does not answer), and the listener must not wait for it past the check's deadline.
#include <gmock/gmock.h>

#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/XpcFixture.hpp"

namespace tw::testing {
namespace {

using platform::xpc::PeerCheckLimits;
using platform::xpc::PeerCredentials;
using platform::xpc::PeerVerdict;
using ::testing::HasSubstr;

const std::string kRequirement = "identifier \"app.tidewarden.macos\" and anchor apple generic";
constexpr auto kTimeLimit = 150ms;

// Checks that block, as a read from a file system that never answers would, until the test
// releases them: the first `blocking` checks block, later ones admit the client at once.
struct StuckReads {
    std::mutex mutex;
    std::condition_variable changed;
    int blocking = 0;
    int started = 0;
    int returned = 0;
    bool released = false;

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool waitUntilAllReturned(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return returned == started; });
    }

    // Shared with the checks, which may outlive the test's listener.
    static platform::xpc::PeerChecker checker(std::shared_ptr<StuckReads> reads) {
        return [reads](int, const PeerCredentials&, const platform::security::Requirement&,
                       const PeerCheckLimits&) {
            std::unique_lock lock(reads->mutex);
            if (reads->started++ < reads->blocking) {
                reads->changed.notify_all();
                // No deadline on purpose: only release() ends the read.
                reads->changed.wait(lock, [&] { return reads->released; });
            }
            ++reads->returned;
            reads->changed.notify_all();
            return PeerVerdict{PeerVerdict::Kind::satisfied, "", nullptr, {}};
        };
    }
};

class ListenerTest : public XpcTest {
  protected:
    std::shared_ptr<StuckReads> reads = std::make_shared<StuckReads>();

    void serveWithStuckReads(int blocking) {
        reads->blocking = blocking;
        listener.emplace(kService);
        listener->setConnectionCodeSigningRequirement(kRequirement);
        listener->setPeerChecker(StuckReads::checker(reads), kTimeLimit);
        listener->setDelegate(server);
        listener->resume();
    }
    void TearDown() override {
        XpcTest::TearDown();
        reads->release();
        reads->waitUntilAllReturned();
    }
    // What one client's heartbeat came to.
    std::string heartbeat() {
        auto c = client();
        c->proxy->heartbeatWithReply(c->optional("hb"));
        if (!c->waitForEvents(1)) return "nothing";
        return c->snapshot()[0];
    }
    int asked() {
        std::lock_guard lock(server->signal.mutex());
        return server->asked;
    }
};

TEST_F(ListenerTest, AClientWhoseCheckBlocksIsRefusedAtTheDeadlineAndOthersAreStillChecked) {
    serveWithStuckReads(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(heartbeat(), HasSubstr("refused this program (it could not be checked in time)"));
    // Refused at its deadline, not when a test's patience ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(asked(), 0);
    // The stuck check still runs, and holds up nobody.
    EXPECT_EQ(heartbeat(), "hb null");
    EXPECT_EQ(asked(), 1);
}

TEST_F(ListenerTest, StoppingDoesNotWaitForAnAbandonedCheck) {
    serveWithStuckReads(1);
    ASSERT_THAT(heartbeat(), HasSubstr("could not be checked in time"));
    auto start = std::chrono::steady_clock::now();
    listener->invalidate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ListenerTest, StoppingDoesNotWaitForACheckBeforeItsDeadline) {
    reads->blocking = 1;
    listener.emplace(kService);
    listener->setConnectionCodeSigningRequirement(kRequirement);
    listener->setPeerChecker(StuckReads::checker(reads), 1h);
    listener->setDelegate(server);
    listener->resume();
    auto c = client();
    c->proxy->heartbeatWithReply(c->optional("hb"));
    {
        std::unique_lock lock(reads->mutex);
        ASSERT_TRUE(reads->changed.wait_for(lock, 10s, [&] { return reads->started == 1; }));
    }
    auto start = std::chrono::steady_clock::now();
    listener->invalidate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(c->waitForEvents(1));
    EXPECT_THAT(c->snapshot()[0], HasSubstr("error"));
}

// Each abandoned check holds a thread until its read returns; a flood of such clients must not
// use up the process's threads.
TEST_F(ListenerTest, WhileTooManyAbandonedChecksRunNewClientsAreRefusedUntilTheyEnd) {
    const int cap = static_cast<int>(Listener::kMaxAbandonedChecks);
    serveWithStuckReads(cap);
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < cap; ++i) {
        flood.push_back(client());
        flood.back()->proxy->heartbeatWithReply(flood.back()->optional("hb"));
    }
    for (auto& c : flood) {
        ASSERT_TRUE(c->waitForEvents(1));
        EXPECT_THAT(c->snapshot()[0], HasSubstr("could not be checked in time"));
    }
    platform::log::Capture log;
    EXPECT_THAT(heartbeat(),
                HasSubstr("refused this program (the service is too busy to check it)"));
    EXPECT_TRUE(log.contains(std::to_string(cap) +
                             " checks that did not end by their deadline are still running"));
    {
        std::lock_guard lock(reads->mutex);
        EXPECT_EQ(reads->started, cap);  // the refused client was not checked at all
    }
    reads->release();
    ASSERT_TRUE(reads->waitUntilAllReturned());
    // The abandoned checks are counted off as they return; then clients are checked again.
    std::string answer;
    for (int attempt = 0; attempt < 50 && answer != "hb null"; ++attempt) {
        answer = heartbeat();
        if (answer != "hb null") std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(answer, "hb null");
    EXPECT_EQ(asked(), 1);
}

}  // namespace
}  // namespace tw::testing
