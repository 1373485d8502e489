/*
 * Runs client connections against a listener living in the same process and checks what both sides
 * record: replies, error sentences, interruptions, invalidations and the calls the service
 * received. A usual test calls serve(), takes a client from client(), calls through its proxy with
 * a labelled block from optional(), and waits for the event count before it reads the snapshot,
 * because answers arrive on another thread. Tests of failures swap in another service or server
 * before serve(), or play the server by hand with listenByHand() and the wire functions. The later
 * tests mix proxies that wait for their reply with ones that do not, on one connection.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include "XpcFixture.hpp"
#include "platform/Error.hpp"
#include "platform/MacUsers.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/Wire.hpp"

namespace tw::testing {
namespace {

// One row of the table below: the call to make on the client's proxy, the text the service must
// have recorded for it, and the reply text. An empty optional shows as "null", so a method that
// succeeds expects the event "reply null", while the refused limit of 255 expects "reply Limit
// must be 20–100" and is still recorded as a call.
struct MethodCase {
    std::string name;
    std::function<void(TidewardenHelperProtocol&, platform::xpc::Reply<std::optional<std::string>>)>
        call;
    std::string recorded;
    std::string reply;
};
// googletest finds this overload through the argument's namespace and prints the case's name in
// failure messages instead of dumping the struct's bytes.
void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryMethodTest : public XpcTest, public ::testing::WithParamInterface<MethodCase> {};

// Both comparisons are of whole lists, so an extra event or a second call seen by then fails the
// test as well as a wrong one.
TEST_P(EveryMethodTest, ReachesTheExportedObjectAndAnswers) {
    const auto& c = GetParam();
    serve();
    auto cl = client();
    c.call(*cl->proxy, cl->optional("reply"));
    ASSERT_TRUE(cl->waitForEvents(1));
    EXPECT_EQ(cl->snapshot(), std::vector<std::string>{"reply " + c.reply});
    EXPECT_EQ(server->service->calls(), std::vector<std::string>{c.recorded});
}

using Ok = platform::xpc::Reply<std::optional<std::string>>;
// The arguments are picked to show damage on the way: -9000000000 does not fit in 32 bits (the
// lowest is -2147483648), so a narrowed integer would be recorded differently, and the path holds
// quotes and a space that must survive encoding. The last lambda turns each name into part of the
// test's name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Methods, EveryMethodTest,
    ::testing::Values(
        MethodCase{"inhibit", [](auto& p, Ok r) { p.setChargingInhibited(true, r); },
                   "setChargingInhibited(true)", "null"},
        MethodCase{"adapter", [](auto& p, Ok r) { p.setAdapterDisabled(false, r); },
                   "setAdapterDisabled(false)", "null"},
        MethodCase{"led", [](auto& p, Ok r) { p.setMagSafeLED(6, r); }, "setMagSafeLED(6)", "null"},
        MethodCase{"limit", [](auto& p, Ok r) { p.setFirmwareChargeLimit(80, r); },
                   "setFirmwareChargeLimit(80)", "null"},
        MethodCase{"limit_refused", [](auto& p, Ok r) { p.setFirmwareChargeLimit(255, r); },
                   "setFirmwareChargeLimit(255)", "Limit must be 20–100"},
        MethodCase{"sleep", [](auto& p, Ok r) { p.setSleepDisabled(true, r); },
                   "setSleepDisabled(true)", "null"},
        MethodCase{"powermode", [](auto& p, Ok r) { p.setPowerMode(-9000000000LL, "-b", r); },
                   "setPowerMode(-9000000000, -b)", "null"},
        MethodCase{"keeplimit", [](auto& p, Ok r) { p.setKeepLimitOnDisconnect(true, r); },
                   "setKeepLimitOnDisconnect(true)", "null"},
        MethodCase{"heartbeat", [](auto& p, Ok r) { p.heartbeatWithReply(r); },
                   "heartbeatWithReply()", "null"},
        MethodCase{"reset", [](auto& p, Ok r) { p.resetToSafeStateWithReply(r); },
                   "resetToSafeStateWithReply()", "null"},
        MethodCase{"update",
                   [](auto& p, Ok r) { p.updateFromPath("/Applications/Tide \"warden\".app", r); },
                   "updateFromPath(/Applications/Tide \"warden\".app)", "null"}),
    [](const auto& info) { return info.param.name; });

TEST_F(XpcTest, VersionQueryAnswersTheVersion) {
    serve();
    auto cl = client();
    // The version comes as a plain string, not an optional, so the block from optional() does not
    // fit and this one records the bare value. It appends inside signal.update because the test
    // thread waits on the same signal for the event count.
    cl->proxy->versionWithReply(
        [&](std::string v) { cl->signal.update([&] { cl->events.push_back(v); }); });
    ASSERT_TRUE(cl->waitForEvents(1));
    EXPECT_EQ(cl->snapshot(), std::vector<std::string>{"1.3.5"});
}

TEST_F(XpcTest, RepliesArriveInTheOrderTheCallsWereSent) {
    serve();
    auto cl = client();
    std::vector<std::string> expected;
    // Two methods are interleaved so that order is checked across methods and not only within one:
    // every third call sets the LED (100 of them) and the other 200 are heartbeats.
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0) {
            // The value wraps to fit a byte, so i = 297 sends 41. The replies are all null, which
            // leaves the label with the full i as the only thing that tells them apart.
            cl->proxy->setMagSafeLED(static_cast<std::uint8_t>(i % 256),
                                     cl->optional("led" + std::to_string(i)));
            expected.push_back("led" + std::to_string(i) + " null");
        } else {
            cl->proxy->heartbeatWithReply(cl->optional("hb" + std::to_string(i)));
            expected.push_back("hb" + std::to_string(i) + " null");
        }
    }
    ASSERT_TRUE(cl->waitForEvents(expected.size()));
    EXPECT_EQ(cl->snapshot(), expected);
    EXPECT_EQ(server->service->calls().size(), 300u);
}

// The helper's pattern: the method captures the current connection on the delivery thread and
// answers later from its own serial queue.
class DeferringService : public FakeHelperService {
  public:
    platform::dispatch::Queue queue{"test.deferring"};
    Signal signal;
    // Both lists grow by one entry per heartbeat, under the signal's lock. A 0 marks a heartbeat
    // that found no current connection.
    std::vector<std::uint64_t> identities;
    std::vector<pid_t> pids;

    void heartbeatWithReply(platform::xpc::Reply<std::optional<std::string>> reply) override {
        // This must be read here and not inside the block: the current connection belongs to the
        // thread delivering the call, and the block runs elsewhere.
        auto connection = Connection::current();
        // The connection and the reply are copied into the block because this method returns
        // before it runs. The service itself is captured as a bare pointer, so it has to outlive
        // the queued work; the test holds it and waits for every reply.
        queue.async([this, connection, reply] {
            // Recorded before the reply goes out, so once a client has its answer the matching
            // entries are already in the lists.
            signal.update([&] {
                identities.push_back(connection ? connection->identity() : 0);
                pids.push_back(connection ? connection->processIdentifier() : 0);
            });
            reply(std::nullopt);
        });
    }
};

TEST_F(XpcTest, AHandlerKnowsItsConnectionAndMayAnswerFromAnotherQueue) {
    auto deferring = std::make_shared<DeferringService>();
    // Set before serve(), so no client can reach the fixture's default service first.
    server->service = deferring;
    serve();
    auto first = client();
    auto second = client();
    // Calls from the two clients alternate, which gives 20 events for each client and 40 entries
    // in the service, with exactly two different identities among them.
    for (int i = 0; i < 20; ++i) {
        first->proxy->heartbeatWithReply(first->optional("a" + std::to_string(i)));
        second->proxy->heartbeatWithReply(second->optional("b" + std::to_string(i)));
    }
    ASSERT_TRUE(first->waitForEvents(20));
    ASSERT_TRUE(second->waitForEvents(20));
    EXPECT_EQ(first->snapshot().front(), "a0 null");
    EXPECT_EQ(first->snapshot().back(), "a19 null");

    // The lists are written on the service's own queue, so they are read under the same lock.
    std::lock_guard lock(deferring->signal.mutex());
    ASSERT_EQ(deferring->identities.size(), 40u);
    std::set<std::uint64_t> distinct(deferring->identities.begin(), deferring->identities.end());
    EXPECT_EQ(distinct.size(), 2u);
    EXPECT_EQ(distinct.count(0), 0u);
    // Client and server share this process, so the peer's process id is the test's own.
    for (pid_t pid : deferring->pids) EXPECT_EQ(pid, ::getpid());
    // The test's thread is not delivering a call, so it has no current connection.
    EXPECT_EQ(Connection::current(), nullptr);
}

TEST_F(XpcTest, WithoutAServiceTheConnectionIsInvalidatedAndEveryCallHearsOfIt) {
    // There is no serve() before this, so nothing listens under the service name.
    auto cl = client();
    cl->proxy->heartbeatWithReply(cl->optional("hb"));
    // The reply block records nothing, so the second event can only come from the client's error
    // handler. Two calls were waiting and each must be told, hence the same sentence twice.
    cl->proxy->versionWithReply([](std::string) {});
    ASSERT_TRUE(cl->waitForEvents(2));
    // The invalidation is reported apart from the failed calls, so it needs a wait of its own.
    ASSERT_TRUE(cl->signal.waitFor([&] { return cl->invalidations == 1; }));
    const std::string sentence =
        "error The connection to the service app.tidewarden.helper was invalidated: no service "
        "named "
        "app.tidewarden.helper is running";
    EXPECT_EQ(cl->snapshot(), (std::vector<std::string>{sentence, sentence}));

    // A call on the invalidated connection goes straight to the error handler.
    cl->proxy->heartbeatWithReply(cl->optional("late"));
    ASSERT_TRUE(cl->waitForEvents(3));
    EXPECT_EQ(cl->snapshot()[2], sentence);
    // No session was ever made, so nothing could be interrupted: failing to find the service
    // counts as invalidation only.
    EXPECT_EQ(cl->interruptions, 0);
}

TEST_F(XpcTest, InvalidatingEndsBothSidesOnce) {
    serve();
    auto cl = client();
    // A full round trip first makes sure that the session exists on both sides. Without it the
    // server might have no connection whose end it could report.
    cl->proxy->heartbeatWithReply(cl->optional("hb"));
    ASSERT_TRUE(cl->waitForEvents(1));
    cl->connection->invalidate();
    // Invalidating again is allowed and must not run the handler a second time.
    cl->connection->invalidate();
    ASSERT_TRUE(cl->signal.waitFor([&] { return cl->invalidations == 1; }));
    ASSERT_TRUE(server->signal.waitFor([&] { return server->invalidated == 1; }));
    EXPECT_EQ(cl->interruptions, 0);
}

TEST_F(XpcTest, AConnectionTheDelegateDeclinesIsInvalidated) {
    // The delegate will turn the connection down, so the call must fail on the client and never
    // reach the service, whose record stays empty.
    server->accept = false;
    serve();
    auto cl = client();
    cl->proxy->heartbeatWithReply(cl->optional("hb"));
    ASSERT_TRUE(cl->waitForEvents(1));
    EXPECT_EQ(cl->snapshot()[0],
              "error The connection to the service app.tidewarden.helper was invalidated: the "
              "service refused this "
              "program (the service did not accept the connection)");
    EXPECT_TRUE(server->service->calls().empty());
}

TEST_F(XpcTest, AProxyWithoutRemoteInterfaceAdoptsNothing) {
    // Created directly and not through client(), so no remote interface is set. The proxy it hands
    // out then does not convert to the protocol, and the cast gives null.
    auto connection = Connection::create(kService);
    EXPECT_EQ(std::dynamic_pointer_cast<TidewardenHelperProtocol>(connection->remoteObjectProxy()),
              nullptr);
    connection->invalidate();
}

TEST_F(XpcTest, OneServiceNameHasOneServerAndAStaleSocketIsReplaced) {
    serve();
    Listener second(kService);
    // Constructing a second listener for the name is fine; the clash is found in resume(), while
    // the first listener still serves.
    EXPECT_THROW(second.resume(), Error);

    // A socket left behind by a server that died is taken over.
    listener->invalidate();
    auto socketPath = platform::xpc::serviceSocketPath(kService, true, 0);
    // Invalidating the listener removes its socket file, so the file that appears below can only
    // be the one bound by hand.
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    {
        // Binding creates the file and closing the descriptor leaves it there, since a Unix
        // socket's path is not unlinked on close. The result is what a dead server leaves: a
        // socket file that nobody listens on.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        platform::xpc::DirectoryHandle dir(socketPath.parent_path());
        auto entry = dir.entryPath(kService);
        // The extra byte copies the terminating zero. The entry path together with that zero has
        // to fit in sun_path.
        std::memcpy(addr.sun_path, entry.c_str(), entry.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    EXPECT_TRUE(std::filesystem::exists(socketPath));
    // Must succeed although the file exists: only a live server blocks the name, as the second
    // listener showed above.
    serve();
    auto cl = client();
    cl->proxy->heartbeatWithReply(cl->optional("hb"));
    ASSERT_TRUE(cl->waitForEvents(1));
    EXPECT_EQ(cl->snapshot()[0], "hb null");

    // The service name serves as a file name in the socket directory, so one with a slash in it is
    // refused.
    EXPECT_THROW(Listener("bad/name").resume(), Error);
}

TEST_F(XpcTest, AMalformedRequirementIsRefusedWhenSet) {
    // Neither this connection nor the listener below is resumed. The error comes from the setter
    // itself, before a peer could be judged by the bad requirement.
    auto connection = Connection::create(kService);
    EXPECT_THROW(connection->setCodeSigningRequirement("identifier"), Error);
    connection->invalidate();
    Listener l(kService);
    EXPECT_THROW(l.setConnectionCodeSigningRequirement("anchor apple"), Error);
}

}  // namespace
}  // namespace tw::testing

namespace tw::testing {
namespace {

TEST_F(XpcTest, APrivilegedClientAcceptsOnlyAServerRunByRoot) {
    serve();
    // Makes a user the server does not run as count as root. With an effective id of 1000, root
    // becomes 1001, and the server run by 1000 is turned away. It has to be set before the client
    // connects, as the client does the judging.
    platform::setMacRootUid(::geteuid() + 1);
    auto privileged = client();
    privileged->proxy->heartbeatWithReply(privileged->optional("hb"));
    ASSERT_TRUE(privileged->waitForEvents(1));
    EXPECT_EQ(privileged->snapshot()[0],
              "error The connection to the service app.tidewarden.helper was invalidated: it is "
              "served by user " +
                  std::to_string(::geteuid()) + ", not by root");
    // The override holds for the whole process and would make later tests refuse their servers
    // too.
    platform::setMacRootUid(std::nullopt);
    // The client checks who serves it before it sends anything, so the heartbeat never arrived.
    EXPECT_TRUE(server->service->calls().empty());
}

TEST_F(XpcTest, AnInterruptedCallFailsAndTheNextMessageReconnects) {
    // First a server that takes the call and goes away without answering.
    int listenFd = listenByHand();
    ASSERT_GE(listenFd, 0);
    auto cl = client();
    cl->proxy->setSleepDisabled(true, cl->optional("lost"));
    // Blocks until the client connects, which the call above has set going.
    int fd = ::accept(listenFd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    // The client holds its call back until it is admitted; without this frame the read below would
    // have nothing to return.
    ASSERT_TRUE(platform::xpc::wire::writeFrame(fd, R"({"admitted":true})"));
    std::string call;
    // Reading the call before closing proves that it was sent. That makes its end an interruption
    // of a live session and not a failure to connect.
    ASSERT_EQ(platform::xpc::wire::readFrame(fd, call), platform::xpc::wire::ReadResult::frame);
    ::close(fd);
    ::close(listenFd);
    ASSERT_TRUE(cl->waitForEvents(1));
    EXPECT_EQ(cl->snapshot()[0],
              "error The connection to the service app.tidewarden.helper was interrupted");
    ASSERT_TRUE(cl->signal.waitFor([&] { return cl->interruptions == 1; }));

    // Then the real server comes (as a relaunched daemon would): the same connection reaches it.
    serve();
    cl->proxy->setSleepDisabled(false, cl->optional("again"));
    ASSERT_TRUE(cl->waitForEvents(2));
    EXPECT_EQ(cl->snapshot()[1], "again null");
    // An interruption leaves the connection usable, and this is what tells it from an
    // invalidation.
    EXPECT_EQ(cl->invalidations, 0);
    // Only the second call is here: the lost one, with true, is reported as failed and is not sent
    // again on the new session.
    EXPECT_EQ(server->service->calls(), std::vector<std::string>{"setSleepDisabled(false)"});
}

}  // namespace
}  // namespace tw::testing

namespace tw::testing {
namespace {

// Returns a proxy whose calls block until they are answered or have failed. The handler keeps a
// reference to the error list, so the list must outlive the proxy; it takes no lock, so threads
// calling at the same time each need a list of their own.
std::shared_ptr<TidewardenHelperProtocol> synchronousProxy(Connection& connection,
                                                           std::vector<std::string>& errors) {
    return std::dynamic_pointer_cast<TidewardenHelperProtocol>(
        connection.synchronousRemoteObjectProxyWithErrorHandler(
            [&errors](const ConnectionError& e) { errors.push_back(e.what()); }));
}

// Synchronous callers read the socket in turn with the connection's own thread: each must get
// its own reply, whole, on its own thread, while the replies of calls made without waiting keep
// their order.
TEST_F(XpcTest, SynchronousCallsAmongOthersGetTheirOwnRepliesAndLeaveTheOrderOfTheRest) {
    serve();
    auto cl = client();
    std::vector<std::string> firstErrors;
    auto first = synchronousProxy(*cl->connection, firstErrors);
    // The very first message waits for the connection to be made.
    std::optional<std::string> firstReply = "none";
    first->heartbeatWithReply([&](std::optional<std::string> r) { firstReply = r; });
    // No wait is needed here: a synchronous call has run its block by the time it returns.
    EXPECT_EQ(firstReply, std::nullopt);
    EXPECT_TRUE(firstErrors.empty());

    constexpr int kThreads = 3, kCalls = 200, kAsync = 300;
    // Shared by all callers and therefore atomic: replies with the wrong content, replies run on a
    // thread other than the caller's, and calls whose block had run on return.
    std::atomic<int> wrong{0}, elsewhere{0}, answered{0};
    // Sized before the threads start, so the references taken by the proxies stay valid.
    std::vector<std::vector<std::string>> errors(kThreads);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            auto proxy = synchronousProxy(*cl->connection, errors[std::size_t(t)]);
            const auto me = std::this_thread::get_id();
            for (int i = 0; i < kCalls; ++i) {
                // A plain bool is enough, since the block must run on this thread before the call
                // returns. A call that returns without running it is missing from answered.
                bool ran = false;
                if (i % 2 == 0) {
                    proxy->versionWithReply([&](std::string v) {
                        ran = true;
                        if (v != "1.3.5") ++wrong;
                        if (std::this_thread::get_id() != me) ++elsewhere;
                    });
                } else {
                    // Odd rounds expect the refusal text and even ones the version, so a reply
                    // handed to the wrong call shows up as wrong. An empty optional also compares
                    // unequal to the text.
                    proxy->setFirmwareChargeLimit(255, [&](std::optional<std::string> r) {
                        ran = true;
                        if (r != "Limit must be 20–100") ++wrong;
                        if (std::this_thread::get_id() != me) ++elsewhere;
                    });
                }
                if (ran) ++answered;
            }
        });
    }
    std::vector<std::string> expected;
    // These calls go out from the test's thread while the three callers are busy on the same
    // connection.
    for (int i = 0; i < kAsync; ++i) {
        cl->proxy->heartbeatWithReply(cl->optional("hb" + std::to_string(i)));
        expected.push_back("hb" + std::to_string(i) + " null");
    }
    for (auto& c : callers) c.join();
    ASSERT_TRUE(cl->waitForEvents(expected.size()));

    // 3 threads with 200 calls each make 600 answers.
    EXPECT_EQ(answered.load(), kThreads * kCalls);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(elsewhere.load(), 0);
    for (const auto& e : errors) EXPECT_TRUE(e.empty()) << e.front();
    EXPECT_EQ(cl->snapshot(), expected);
    // The first heartbeat, 600 synchronous calls and 300 others: 901 in all, none lost and none
    // sent twice.
    EXPECT_EQ(server->service->calls().size(), std::size_t(1 + kThreads * kCalls + kAsync));
    EXPECT_EQ(cl->interruptions, 0);
}

// A service that keeps every heartbeat's reply block without answering.
class SilentService : public FakeHelperService {
  public:
    Signal signal;
    // Holding the reply blocks keeps the calls open. The size of this list also tells a test how
    // many calls have arrived.
    std::vector<platform::xpc::Reply<std::optional<std::string>>> held;

    void heartbeatWithReply(platform::xpc::Reply<std::optional<std::string>> reply) override {
        signal.update([&] { held.push_back(std::move(reply)); });
    }
};

TEST_F(XpcTest, ASynchronousCallWhoseReplyCannotComeReturnsWithTheError) {
    struct Case {
        std::string name;
        // Ends the session from one side or the other. It runs on a second thread because the
        // test's own is blocked in the call.
        std::function<void(RecordingServer&, Client&)> end;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the service drops the connection",
         [](RecordingServer& served, Client&) {
             // The list of connections is shared with the server's side, so it is walked under the
             // server's lock.
             std::lock_guard lock(served.signal.mutex());
             for (auto& c : served.connections) c->invalidate();
         },
         "The connection to the service app.tidewarden.helper was interrupted"},
        {"this process invalidates it",
         [](RecordingServer&, Client& c) { c.connection->invalidate(); },
         "The connection to the service app.tidewarden.helper was invalidated: the connection "
         "was invalidated by this process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto silent = std::make_shared<SilentService>();
        // Each case gets a new server, so no connections or counts carry over from the one before.
        server = std::make_shared<RecordingServer>();
        server->service = silent;
        serve();
        auto cl = client();
        std::vector<std::string> errors;
        auto proxy = synchronousProxy(*cl->connection, errors);
        bool replied = false;
        std::thread ender([&] {
            // Waits until the service holds the call. Ending the session sooner could fail a call
            // that was never sent, which is another path.
            ASSERT_TRUE(silent->signal.waitFor([&] { return !silent->held.empty(); }));
            c.end(*server, *cl);
        });
        proxy->heartbeatWithReply([&](std::optional<std::string>) { replied = true; });
        ender.join();
        // The call has returned with its error and without running the reply block.
        EXPECT_FALSE(replied);
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
        // Cleans up by hand so that the next case can serve the same name again. googletest runs
        // TearDown once more after the test body, so it has to bear being repeated.
        TearDown();
        listener.reset();
    }
}

TEST_F(XpcTest, ASynchronousCallFromItsConnectionsOwnQueueIsRefused) {
    serve();
    auto cl = client();
    std::vector<std::string> errors;
    auto proxy = synchronousProxy(*cl->connection, errors);
    std::string outcome;
    // This block runs on the connection's own queue, and the synchronous call is made from inside
    // it.
    cl->proxy->heartbeatWithReply([&](std::optional<std::string>) {
        try {
            proxy->heartbeatWithReply([](std::optional<std::string>) {});
            // Recorded so that a call that wrongly returns ends the wait below with a readable
            // mismatch instead of a timeout.
            cl->signal.update([&] { outcome = "returned"; });
        } catch (const std::logic_error& e) {
            cl->signal.update([&] { outcome = e.what(); });
        }
    });
    ASSERT_TRUE(cl->signal.waitFor([&] { return !outcome.empty(); }));
    EXPECT_EQ(outcome,
              "a synchronous call of heartbeatWithReply: was made on the queue of its own "
              "connection, which could never run its reply");
    // The connection goes on.
    std::optional<std::string> reply = "none";
    // The same proxy works from the test's thread, so the refusal depends on where the call is
    // made and does no harm to the connection.
    proxy->heartbeatWithReply([&](std::optional<std::string> r) { reply = r; });
    EXPECT_EQ(reply, std::nullopt);
    // The refusal was thrown to the caller and did not also go to the error handler.
    EXPECT_TRUE(errors.empty());
}

// Between calls the connection's thread waits for the socket; a synchronous caller who comes then
// must get its reply, whoever of the two reads it.
TEST_F(XpcTest, ASynchronousCallMadeWhileTheConnectionIsIdleGetsItsReply) {
    serve();
    auto cl = client();
    std::vector<std::string> errors;
    auto proxy = synchronousProxy(*cl->connection, errors);
    // Which thread gets to the socket first depends on timing, so the meeting is repeated.
    constexpr int kRounds = 50;
    std::vector<std::string> expected;
    for (int i = 0; i < kRounds; ++i) {
        cl->proxy->heartbeatWithReply(cl->optional("hb" + std::to_string(i)));
        expected.push_back("hb" + std::to_string(i) + " null");
        ASSERT_TRUE(cl->waitForEvents(expected.size()));
        // Gives the thread time to go back to waiting after running the reply.
        std::this_thread::sleep_for(2ms);
        // On a thread of its own, so that a caller left waiting fails the test instead of
        // hanging it.
        Signal done;
        std::string version = "none";
        std::thread caller([&] {
            proxy->versionWithReply([&](std::string v) { version = v; });
            // Changes nothing itself; it only wakes the wait below to look again.
            done.update([] {});
        });
        bool returned = done.waitFor([&] { return version != "none" || !errors.empty(); });
        // Frees a caller that is still stuck, so that the join can finish. The assertions come
        // after the join because leaving the scope with a joinable thread would terminate the
        // program.
        if (!returned) cl->connection->invalidate();
        caller.join();
        ASSERT_TRUE(returned) << "round " << i;
        ASSERT_EQ(version, "1.3.5") << "round " << i;
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(cl->snapshot(), expected);
    EXPECT_EQ(cl->interruptions, 0);
}

// The end of a session found by the waiting thread (the service drops the connection, or this
// process invalidates it and so shuts the socket down) is handled once: one interruption or
// invalidation, and each call waiting for a reply, made without waiting or by a waiting caller,
// fails once.
TEST_F(XpcTest, ASessionThatEndsWhileItsThreadWaitsEndsOnce) {
    struct Case {
        std::string name;
        // Chooses who ends the session, and with it which handler must run: a drop by the service
        // is an interruption, an end made here an invalidation.
        bool serviceDrops;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the service drops the connection", true,
         "The connection to the service app.tidewarden.helper was interrupted"},
        {"this process invalidates it", false,
         "The connection to the service app.tidewarden.helper was invalidated: the connection "
         "was invalidated by this process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto silent = std::make_shared<SilentService>();
        server = std::make_shared<RecordingServer>();
        server->service = silent;
        serve();
        auto cl = client();
        std::vector<std::string> errors;
        auto proxy = synchronousProxy(*cl->connection, errors);
        cl->proxy->heartbeatWithReply(cl->optional("async"));
        // The asynchronous call is now pending in the service, with nothing on its way back.
        ASSERT_TRUE(silent->signal.waitFor([&] { return silent->held.size() == 1; }));
        // The thread now waits for the socket; the caller comes while it does.
        std::this_thread::sleep_for(2ms);
        bool replied = false;
        std::thread caller([&] {
            proxy->heartbeatWithReply([&](std::optional<std::string>) { replied = true; });
        });
        // Both calls are open when the session ends, one of each kind, so each kind's failure can
        // be counted.
        ASSERT_TRUE(silent->signal.waitFor([&] { return silent->held.size() == 2; }));
        if (c.serviceDrops) {
            std::lock_guard lock(server->signal.mutex());
            for (auto& s : server->connections) s->invalidate();
        } else {
            cl->connection->invalidate();
        }
        caller.join();
        EXPECT_FALSE(replied);
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
        ASSERT_TRUE(cl->waitForEvents(1));
        ASSERT_TRUE(cl->signal.waitFor(
            [&] { return c.serviceDrops ? cl->interruptions > 0 : cl->invalidations > 0; }));
        // Whatever would come twice comes at once with the first.
        std::this_thread::sleep_for(50ms);
        // The asynchronous failure lands in the client's events and the synchronous one in errors,
        // so each list must hold exactly one entry.
        EXPECT_EQ(cl->snapshot(), std::vector<std::string>{"error " + c.error});
        // The two counts exclude each other: one end of a session is never reported as both.
        EXPECT_EQ(cl->interruptions, c.serviceDrops ? 1 : 0);
        EXPECT_EQ(cl->invalidations, c.serviceDrops ? 0 : 1);
        EXPECT_EQ(errors.size(), 1u);
        TearDown();
        listener.reset();
    }
}

// A synchronous caller may read more than its own reply at once. Whole frames it read along are
// handled before it leaves the socket: the connection's thread, waiting for the socket to have
// something, would never hear of them.
TEST_F(XpcTest, AFrameThatCameWithASynchronousCallersReplyIsNotLeftBehind) {
    // Serve by hand, to answer both calls in one write.
    int listenFd = listenByHand();
    ASSERT_GE(listenFd, 0);
    auto cl = client();
    std::vector<std::string> errors;
    auto proxy = synchronousProxy(*cl->connection, errors);
    // The calls are numbered as they are sent, so these are 1 and 2 and the synchronous call below
    // is 3.
    cl->proxy->heartbeatWithReply(cl->optional("first"));
    cl->proxy->heartbeatWithReply(cl->optional("second"));
    int fd = ::accept(listenFd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::xpc::wire::writeFrame(fd, R"({"admitted":true})"));
    std::string call;
    // Both calls are read before the caller starts, which fixes the numbering and makes the
    // caller's request the next frame to read.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(platform::xpc::wire::readFrame(fd, call), platform::xpc::wire::ReadResult::frame);
    std::string version = "none";
    std::thread caller([&] { proxy->versionWithReply([&](std::string v) { version = v; }); });
    ASSERT_EQ(platform::xpc::wire::readFrame(fd, call), platform::xpc::wire::ReadResult::frame);
    EXPECT_EQ(call, R"({"args":[],"call":"versionWithReply:","id":3})");
    // The first reply wakes the connection's thread, which then goes back to waiting for the
    // socket while the caller reads.
    ASSERT_TRUE(platform::xpc::wire::writeFrame(fd, R"({"reply":1,"value":null})"));
    ASSERT_TRUE(cl->waitForEvents(1));
    std::this_thread::sleep_for(20ms);
    // Puts the payload's length in front as four bytes, highest first; each cast keeps the low
    // eight bits. The 27 bytes of the version reply below get the header 00 00 00 1b.
    auto frame = [](const std::string& payload) {
        auto n = static_cast<std::uint32_t>(payload.size());
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)} +
               payload;
    };
    // The caller's reply comes first and the other call's behind it, so a caller that stopped
    // reading at its own would leave number 2 in its buffer.
    const std::string both =
        frame(R"({"reply":3,"value":"1.3.5"})") + frame(R"({"reply":2,"value":null})");
    // One send for all 59 bytes (4 + 27 and 4 + 24) lets a single read take both frames; two
    // writes could be read apart.
    ASSERT_EQ(::send(fd, both.data(), both.size(), MSG_NOSIGNAL), ssize_t(both.size()));
    caller.join();
    EXPECT_EQ(version, "1.3.5");
    EXPECT_TRUE(cl->waitForEvents(2));
    EXPECT_EQ(cl->snapshot(), (std::vector<std::string>{"first null", "second null"}));
    EXPECT_TRUE(errors.empty());
    cl->connection->invalidate();
    ::close(fd);
    ::close(listenFd);
}
}  // namespace
}  // namespace tw::testing
