// Checks of clients that never end: a read of the client's executable can block for good (a file
// system that does not answer), and the listener must not wait for it past the check's deadline.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>

#include "platform/xpc/CheckBudgets.hpp"
#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/Wire.hpp"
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
    // The clients of one user are checked one at a time: each is abandoned before the next.
    for (int i = 0; i < cap; ++i) {
        EXPECT_THAT(heartbeat(), HasSubstr("could not be checked in time"));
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

// A client of another user: a child process that connects as `uid` and reports on `report` what
// the service first told it (a byte: 'a' admitted, 'r' refused, 'x' nothing), then holds its
// connection until `hold` closes.
struct ClientOfUser {
    pid_t pid = -1;
    int report = -1;
    int hold = -1;

    ClientOfUser(uid_t uid, const std::string& service) {
        int reportPipe[2], holdPipe[2];
        EXPECT_EQ(::pipe2(reportPipe, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(holdPipe, O_CLOEXEC), 0);
        // Reached through a descriptor of the socket's file, as the folders on the way to it
        // need not be open to that user.
        const int socketFile =
            ::open(platform::xpc::serviceSocketPath(service, true, 0).c_str(), O_PATH | O_CLOEXEC);
        const std::string entry = "/proc/self/fd/" + std::to_string(socketFile);
        pid = ::fork();
        if (pid == 0) {
            // Nothing of the other clients is held, so that each sees its own end.
            for (int fd = 3; fd < 4096; ++fd) {
                if (fd != reportPipe[1] && fd != holdPipe[0] && fd != socketFile) ::close(fd);
            }
            char told = 'x';
            if (uid == ::getuid() ||
                (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0)) {
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::memcpy(addr.sun_path, entry.c_str(), entry.size() + 1);
                std::string payload;
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    platform::xpc::wire::readFrame(fd, payload) ==
                        platform::xpc::wire::ReadResult::frame) {
                    told = payload == R"({"admitted":true})" ? 'a' : 'r';
                }
                (void)::write(reportPipe[1], &told, 1);
                char c;
                (void)::read(holdPipe[0], &c, 1);
                ::_exit(0);
            }
            (void)::write(reportPipe[1], &told, 1);
            ::_exit(1);
        }
        ::close(reportPipe[1]);
        ::close(holdPipe[0]);
        ::close(socketFile);
        report = reportPipe[0];
        hold = holdPipe[1];
    }
    ~ClientOfUser() {
        ::close(hold);
        ::close(report);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    char told() const {
        char c = 'x';
        pollfd p{report, POLLIN, 0};
        if (::poll(&p, 1, 10000) == 1) (void)::read(report, &c, 1);
        return c;
    }
};

constexpr uid_t kNobody = 65534;

// However many clients one user sends, and however long their checks take, another user's
// client is checked as soon as a checker is free: each user's clients are checked one at a time
// and hold only a few places in the queue.
TEST_F(ListenerTest, ManyClientsOfOneUserHoldUpNeitherAnotherUserNorMoreThanOneChecker) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start clients of another user";
    struct Seen {
        std::mutex mutex;
        std::map<uid_t, int> running, most, checked;
    };
    auto seen = std::make_shared<Seen>();
    listener.emplace(kService);
    listener->setConnectionCodeSigningRequirement(kRequirement);
    listener->setPeerChecker(
        [seen](int, const PeerCredentials& peer, const platform::security::Requirement&,
               const PeerCheckLimits&) {
            {
                std::lock_guard lock(seen->mutex);
                ++seen->checked[peer.uid];
                int& now = ++seen->running[peer.uid];
                seen->most[peer.uid] = std::max(seen->most[peer.uid], now);
            }
            // The other user's checks are slow, as hashing large executables is.
            if (peer.uid == kNobody) std::this_thread::sleep_for(300ms);
            std::lock_guard lock(seen->mutex);
            --seen->running[peer.uid];
            return PeerVerdict{
                peer.uid == kNobody ? PeerVerdict::Kind::refused : PeerVerdict::Kind::satisfied,
                "not this one",
                nullptr,
                {}};
        },
        10s);
    listener->setDelegate(server);
    listener->resume();

    const std::size_t knocking = 3 * Listener::kMaxWaitingPerUser;
    std::vector<std::unique_ptr<ClientOfUser>> strangers;
    for (std::size_t i = 0; i < knocking; ++i)
        strangers.push_back(std::make_unique<ClientOfUser>(kNobody, kService));
    // Their first checks have begun: this client's turn comes before any of the rest.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heartbeat(), "hb null");
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_LE(seen->running[kNobody], 1);
    }

    std::size_t refused = 0;
    for (auto& s : strangers) refused += s->told() == 'r' ? 1 : 0;
    EXPECT_EQ(refused, knocking);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->most[kNobody], 1);
    // Those beyond the user's places in the queue were refused without a check.
    EXPECT_LT(seen->checked[kNobody], static_cast<int>(knocking));
}

// A user may hold only so many admitted connections open at once; one more is refused before
// its check, and a place comes free when one of them ends.
TEST_F(ListenerTest, AUserHoldsABoundedNumberOfConnectionsOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start clients of another user";
    serveWithStuckReads(0);
    std::vector<std::unique_ptr<ClientOfUser>> open;
    for (std::size_t i = 0; i < Listener::kMaxConnectionsPerUser; ++i) {
        open.push_back(std::make_unique<ClientOfUser>(kNobody, kService));
        ASSERT_EQ(open.back()->told(), 'a');
    }
    platform::log::Capture log;
    {
        ClientOfUser more(kNobody, kService);
        EXPECT_EQ(more.told(), 'r');
    }
    EXPECT_TRUE(log.contains("connections open already"));
    // Another user is not counted with them.
    EXPECT_EQ(heartbeat(), "hb null");
    open.pop_back();
    ASSERT_TRUE(server->signal.waitFor([&] { return server->invalidated >= 1; }));
    ClientOfUser again(kNobody, kService);
    EXPECT_EQ(again.told(), 'a');
}

// A checker that refuses the clients of `refusedUser` (after `cost`, as a slow check would) and
// admits the others, counting the checks of each user.
struct CountedChecks {
    std::mutex mutex;
    std::map<uid_t, int> checked;

    int of(uid_t uid) {
        std::lock_guard lock(mutex);
        return checked[uid];
    }
    static platform::xpc::PeerChecker checker(std::shared_ptr<CountedChecks> counts,
                                              uid_t refusedUser,
                                              std::chrono::milliseconds cost = 0ms) {
        return [counts, refusedUser, cost](int, const PeerCredentials& peer,
                                           const platform::security::Requirement&,
                                           const PeerCheckLimits&) {
            {
                std::lock_guard lock(counts->mutex);
                ++counts->checked[peer.uid];
            }
            if (peer.uid != refusedUser)
                return PeerVerdict{PeerVerdict::Kind::satisfied, "", nullptr, {}};
            std::this_thread::sleep_for(cost);
            return PeerVerdict{PeerVerdict::Kind::refused,
                               "The process " + std::to_string(peer.pid) + " is not this one",
                               nullptr, "it is not this one"};
        };
    }
};

// A process that was refused and knocks again is refused as before without another check; another
// process of the same user is checked.
TEST_F(ListenerTest, ARefusedProcessKnockingAgainIsRefusedWithoutAnotherCheck) {
    auto counts = std::make_shared<CountedChecks>();
    listener.emplace(kService);
    listener->setConnectionCodeSigningRequirement(kRequirement);
    listener->setPeerChecker(CountedChecks::checker(counts, ::getuid()));
    listener->setDelegate(server);
    listener->resume();
    for (int knock = 0; knock < 3; ++knock) {
        EXPECT_THAT(heartbeat(), HasSubstr("refused this program (it is not this one)"));
    }
    EXPECT_EQ(counts->of(::getuid()), 1);
    ClientOfUser another(::getuid(), kService);
    EXPECT_EQ(another.told(), 'r');
    EXPECT_EQ(counts->of(::getuid()), 2);
    EXPECT_EQ(asked(), 0);
}

// A user whose checks took more than its share of the service's time has its clients refused
// without a check for a while; clients of other users are checked and admitted at once, and the
// log says the refusal once, however many of that user's clients knock.
TEST_F(ListenerTest, AUserWhoseShareIsUsedUpIsRefusedWithoutACheckWhileOthersAreAdmitted) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start clients of another user";
    constexpr uid_t kOrdinaryUser = 4242;
    auto counts = std::make_shared<CountedChecks>();
    listener.emplace(kService);
    listener->setConnectionCodeSigningRequirement(kRequirement);
    // One check of the other user's costs more than the reserve of its share.
    listener->setPeerChecker(
        CountedChecks::checker(counts, kNobody,
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   platform::xpc::CheckBudgets::kReserve) +
                                   50ms));
    listener->setDelegate(server);
    listener->resume();
    {
        ClientOfUser first(kNobody, kService);
        ASSERT_EQ(first.told(), 'r');
    }
    ASSERT_EQ(counts->of(kNobody), 1);
    platform::log::Capture log;
    std::vector<std::unique_ptr<ClientOfUser>> more;
    for (int i = 0; i < 20; ++i) more.push_back(std::make_unique<ClientOfUser>(kNobody, kService));
    ClientOfUser ordinary(kOrdinaryUser, kService);
    EXPECT_EQ(ordinary.told(), 'a');
    EXPECT_EQ(heartbeat(), "hb null");
    for (auto& client : more) EXPECT_EQ(client->told(), 'r');
    EXPECT_EQ(counts->of(kNobody), 1);
    EXPECT_EQ(counts->of(kOrdinaryUser), 1);
    int lines = 0;
    for (const auto& m : log.messages()) {
        if (m.find("used up their share") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace tw::testing
