/*
 * Checks HelperClient against a fake helper served over an XPC listener inside the test process.
 * Most tests call serve() and hand a client task to finish(), which runs it on a ManualExecutor
 * and returns an Outcome. Two clocks are in play: replies arrive from connection threads in real
 * time, while retry waits and request limits pass only when a test advances the executor. Server
 * counts connection attempts and HoldingService keeps version replies back, so a test can tell a
 * new attempt from an immediate failure and place a reply before or after the limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/helper/HelperInstaller.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/xpc/Listener.hpp"
#include "support/FakeHelperService.hpp"
#include "support/SignedMac.hpp"

namespace tw::model {
namespace {

using namespace std::chrono_literals;
namespace async = platform::async;
namespace xpc = platform::xpc;
using shared::MagSafeLEDMode;
using shared::PowerMode;
using shared::PowerSourceScope;

const std::string kService = "app.tidewarden.helper";

// The fake helper, able to keep the version query waiting until the test releases it.
class HoldingService : public testing::FakeHelperService {
  public:
    bool hold = false;

    // Moving the reply into held_ leaves the caller without an answer and wakes waitForHeld(). The
    // lock ends before the base class is called, so an ordinary answer is not sent with mutex_
    // held.
    void versionWithReply(xpc::Reply<std::string> reply) override {
        {
            std::lock_guard lock(mutex_);
            if (hold) {
                held_.push_back(std::move(reply));
                cv_.notify_all();
                return;
            }
        }
        FakeHelperService::versionWithReply(std::move(reply));
    }

    // Returning true proves that `count` queries have reached the helper, which tests need before
    // they move virtual time. It gives up after 10 s of real time and returns false.
    bool waitForHeld(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return held_.size() >= count; });
    }
    void release(const std::string& version) {
        // The parked replies are taken out under the lock and called after it, so code run by a
        // reply does not meet a locked mutex_. The swap empties held_, so no query is answered
        // twice.
        std::vector<xpc::Reply<std::string>> replies;
        {
            std::lock_guard lock(mutex_);
            replies.swap(held_);
        }
        for (auto& reply : replies) reply(version);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<xpc::Reply<std::string>> held_;
};

class Server : public xpc::ListenerDelegate {
  public:
    std::shared_ptr<HoldingService> service = std::make_shared<HoldingService>();
    std::atomic<bool> refuse{false};

    bool shouldAcceptNewConnection(xpc::Listener&,
                                   const std::shared_ptr<xpc::Connection>& c) override {
        {
            // The connection is recorded before a refusal is decided, so accepted() counts refused
            // attempts too. The retry tests depend on that: with `refuse` set, a count going from
            // 1 to 2 means that the client asked again.
            std::lock_guard lock(mutex);
            connections.push_back(c);
        }
        if (refuse) return false;
        // Interface and object are set before resume(), because messages may be delivered from
        // then on and need something to answer them.
        c->setExportedInterface(shared::TidewardenHelperProtocol::xpcInterface());
        c->setExportedObject(service);
        c->resume();
        return true;
    }
    std::size_t accepted() {
        std::lock_guard lock(mutex);
        return connections.size();
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<xpc::Connection>> connections;
};

// What a finished request gave: its value, or the sentence and kind of its error.
template <class T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::optional<std::string> error;
    std::optional<HelperClientError::Kind> kind;
};
// std::optional<void> cannot exist, so requests without a result have their own form: success is
// `done` with no error.
template <>
struct Outcome<void> {
    bool done = false;
    std::optional<std::string> error;
    std::optional<HelperClientError::Kind> kind;
};

// Members are destroyed from the bottom up, so the client goes first, while the listener, the
// server and the executor it worked with still exist.
class HelperClientTest : public ::testing::Test {
  protected:
    testing::SignedMac mac;
    async::ManualExecutor executor;
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::optional<xpc::Listener> listener;
    // The in-process helper runs as this test program, which carries no signature, so the client
    // asks only for the service; the helper's signed identity is checked on a real simulated Mac.
    HelperClient client{HelperEndpoint{kService, ""}};

    void SetUp() override { platform::log::setConsoleEnabled(false); }
    void TearDown() override {
        client.invalidate();
        if (listener) listener->invalidate();
        std::lock_guard lock(server->mutex);
        for (auto& c : server->connections) c->invalidate();
        platform::log::setConsoleEnabled(true);
    }

    void serve() {
        listener.emplace(kService);
        listener->setDelegate(server);
        listener->resume();
    }

    // Runs only what is ready, so the outcome may still be open on return. It is shared between
    // the test and record(), and either may let go of it first.
    template <class T>
    std::shared_ptr<Outcome<T>> start(async::Task<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        async::spawn(executor, record(std::move(task), outcome));
        executor.runReady();
        return outcome;
    }

    template <class T>
    static async::Task<void> record(async::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
        // The handler for HelperClientError stands first. Another exception gets the prefix
        // "unexpected: " and no kind, so it cannot pass for an expected sentence and the failed
        // comparison shows what really happened.
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                outcome->value = co_await std::move(task);
            }
        } catch (const HelperClientError& e) {
            outcome->error = e.what();
            outcome->kind = e.kind();
        } catch (const std::exception& e) {
            outcome->error = std::string("unexpected: ") + e.what();
        }
        outcome->done = true;
    }

    // Runs the executor in real time until the request has an outcome (the reply comes from the
    // connection's thread); virtual time does not move.
    template <class T>
    Outcome<T> finish(async::Task<T> task) {
        auto outcome = start(std::move(task));
        // Ten real seconds bound a request whose reply is lost: the loop ends, the expectation
        // below fails, and the unfinished outcome is still returned.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!outcome->done && std::chrono::steady_clock::now() < deadline) {
            executor.waitForPosted(100ms);
        }
        EXPECT_TRUE(outcome->done);
        return *outcome;
    }
};

// One client call and what must come of it: `sent` is the call as the fake service records it,
// `error` the expected sentence, or nullopt for success. `label` becomes part of the test name, so
// it must be unique and hold only letters, digits and underscores.
struct RequestCase {
    std::string label;
    std::function<async::Task<void>(HelperClient&)> request;
    std::string sent;
    std::optional<std::string> error;
};

class HelperClientRequestTest : public HelperClientTest,
                                public ::testing::WithParamInterface<RequestCase> {};

TEST_P(HelperClientRequestTest, SendsTheProtocolCallAndTurnsASentenceIntoFailed) {
    const auto& c = GetParam();
    serve();
    auto outcome = finish(c.request(client));
    EXPECT_EQ(server->service->calls(), std::vector<std::string>{c.sent});
    EXPECT_EQ(outcome.error, c.error);
    if (c.error) {
        EXPECT_EQ(outcome.kind, HelperClientError::Kind::failed);
    }
}

// Values are compared in the form in which they reach the helper: orangeBlink as 6, low as 1,
// battery as -b. The limit is held to 0–255: 300 arrives as 255 and -5 as 0. Keeping just the low
// byte of 300 would give 44, which lies within 20–100 and would pass as a limit nobody asked for.
// Clamped, both stay out of range and come back with the sentence.
INSTANTIATE_TEST_SUITE_P(
    EveryRequest, HelperClientRequestTest,
    ::testing::Values(
        RequestCase{"inhibit", [](auto& h) { return h.setChargingInhibited(true); },
                    "setChargingInhibited(true)", std::nullopt},
        RequestCase{"adapter", [](auto& h) { return h.setAdapterDisabled(false); },
                    "setAdapterDisabled(false)", std::nullopt},
        RequestCase{"light_blinking",
                    [](auto& h) { return h.setMagSafeLED(MagSafeLEDMode::orangeBlink); },
                    "setMagSafeLED(6)", std::nullopt},
        RequestCase{"light_system", [](auto& h) { return h.setMagSafeLED(MagSafeLEDMode::system); },
                    "setMagSafeLED(0)", std::nullopt},
        RequestCase{"sleep", [](auto& h) { return h.setSleepDisabled(true); },
                    "setSleepDisabled(true)", std::nullopt},
        RequestCase{"heartbeat", [](auto& h) { return h.heartbeat(); }, "heartbeatWithReply()",
                    std::nullopt},
        RequestCase{"limit", [](auto& h) { return h.setFirmwareChargeLimit(80); },
                    "setFirmwareChargeLimit(80)", std::nullopt},
        RequestCase{"limit_above_a_byte", [](auto& h) { return h.setFirmwareChargeLimit(300); },
                    "setFirmwareChargeLimit(255)", "Limit must be 20–100"},
        RequestCase{"limit_below_zero", [](auto& h) { return h.setFirmwareChargeLimit(-5); },
                    "setFirmwareChargeLimit(0)", "Limit must be 20–100"},
        RequestCase{
            "power_mode",
            [](auto& h) { return h.setPowerMode(PowerMode::low, PowerSourceScope::battery); },
            "setPowerMode(1, -b)", std::nullopt},
        RequestCase{"keep_limit", [](auto& h) { return h.setKeepLimitOnDisconnect(true); },
                    "setKeepLimitOnDisconnect(true)", std::nullopt},
        RequestCase{"reset", [](auto& h) { return h.resetToSafeState(); },
                    "resetToSafeStateWithReply()", std::nullopt},
        RequestCase{"update",
                    [](auto& h) {
                        // The apostrophe must arrive as typed: the path is an argument of a call
                        // and not a word of a shell script, so no quoting is added.
                        return h.updateHelper("/Applications/Tide'warden.app/Contents/Library/x");
                    },
                    "updateFromPath(/Applications/Tide'warden.app/Contents/Library/x)",
                    std::nullopt}),
    [](const auto& info) { return info.param.label; });

TEST_F(HelperClientTest, VersionAnswersTheHelpersVersionOverOneCachedConnection) {
    serve();
    EXPECT_EQ(finish(client.version()).value, "1.3.5");
    auto first = client.cachedConnection();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(finish(client.version()).value, "1.3.5");
    EXPECT_EQ(client.cachedConnection(), first);
    EXPECT_EQ(server->accepted(), 1u);
    EXPECT_EQ(client.connectionGeneration(), 1u);
}

TEST_F(HelperClientTest, AfterInvalidateTheNextRequestMakesANewConnection) {
    serve();
    finish(client.heartbeat());
    auto first = client.cachedConnection();
    // The cache is empty as soon as invalidate() returns. The next heartbeat fills it with a
    // connection of another identity, and both the server's count and the generation reach 2.
    client.invalidate();
    EXPECT_EQ(client.cachedConnection(), nullptr);
    auto outcome = finish(client.heartbeat());
    EXPECT_FALSE(outcome.error) << *outcome.error;
    ASSERT_NE(client.cachedConnection(), nullptr);
    EXPECT_NE(client.cachedConnection()->identity(), first->identity());
    EXPECT_EQ(server->accepted(), 2u);
    // The engine sends everything again over a new connection: it may reach another helper.
    EXPECT_EQ(client.connectionGeneration(), 2u);
}

TEST_F(HelperClientTest, WithoutAHelperTheRequestIsUnavailableAndTheConnectionForgotten) {
    // serve() has not been called, so nothing listens under kService. Since finish() does not move
    // virtual time, the failure has to come from the connection and not from the request's time
    // limit.
    auto outcome = finish(client.version());
    EXPECT_EQ(outcome.kind, HelperClientError::Kind::unavailable);
    EXPECT_EQ(
        outcome.error,
        "The helper is not reachable (The connection to the service app.tidewarden.helper was "
        "invalidated: no service named app.tidewarden.helper is running).");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (client.cachedConnection() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(client.cachedConnection(), nullptr);

    // Once the helper is there, the next request after the wait reaches it.
    serve();
    // The failure above began a wait of this length; without the step the request below would fail
    // at once.
    executor.advance(HelperClient::firstRetryDelaySeconds);
    EXPECT_EQ(finish(client.version()).value, "1.3.5");
}

// A helper that refuses this program is asked again only after a wait that doubles with every
// refusal up to a minute; meanwhile requests fail at once, as the last one did. An answer ends
// the waiting, and so does invalidate().
TEST_F(HelperClientTest, ARefusedClientWaitsLongerAfterEachRefusalUntilTheHelperAnswers) {
    serve();
    server->refuse = true;
    // The client may drop a refused connection slightly after the request has failed, so this
    // polls in real time. Without it the next request could still find the old connection cached,
    // and the counts would depend on thread timing.
    auto forgotten = [&] {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (client.cachedConnection() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        return client.cachedConnection() == nullptr;
    };
    auto refused = finish(client.heartbeat());
    ASSERT_EQ(refused.kind, HelperClientError::Kind::unavailable);
    ASSERT_TRUE(forgotten());
    EXPECT_EQ(server->accepted(), 1u);

    // Attempts the server should have seen: 1 after the first refusal, then one more per round,
    // which makes 9 after the eight rounds.
    std::size_t asked = 1;
    // Round one: at 0.75 s the request fails with the earlier sentence and the count stays 1; at
    // 1.0 s it connects, is refused, and the count becomes 2 with a wait of 2 s running. After 32
    // doubling would give 64, so the cap makes it 60, and the second 60 shows that it stays there.
    // The early request must not lengthen the wait, or the one a quarter of a second later would
    // not connect.
    for (double wait : {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 60.0, 60.0}) {
        SCOPED_TRACE(wait);
        // Just before the wait is over: no connection, the same failure at once.
        executor.advance(wait - 0.25);
        auto early = finish(client.heartbeat());
        EXPECT_EQ(early.kind, HelperClientError::Kind::unavailable);
        EXPECT_EQ(early.error, refused.error);
        EXPECT_EQ(server->accepted(), asked);
        executor.advance(0.25);
        EXPECT_EQ(finish(client.heartbeat()).error, refused.error);
        ASSERT_TRUE(forgotten());
        EXPECT_EQ(server->accepted(), ++asked);
    }

    // The helper answers after the wait. When it goes away and comes back refusing, the wait
    // starts from a second again.
    server->refuse = false;
    // Steps over the longest wait there can be, so the request is sure to connect whatever the
    // rounds above left running.
    executor.advance(HelperClient::maxRetryDelaySeconds);
    EXPECT_EQ(finish(client.heartbeat()).error, std::nullopt);
    EXPECT_EQ(server->accepted(), ++asked);
    server->refuse = true;
    {
        std::lock_guard lock(server->mutex);
        // Ends the live connection from the helper's side. That is no refusal, so the next request
        // connects at once; being refused then starts a new wait, and the count is 11.
        server->connections.back()->invalidate();
    }
    ASSERT_TRUE(forgotten());
    EXPECT_EQ(finish(client.heartbeat()).error, refused.error);
    ASSERT_TRUE(forgotten());
    EXPECT_EQ(server->accepted(), ++asked);
    executor.advance(HelperClient::firstRetryDelaySeconds - 0.25);
    finish(client.heartbeat());
    EXPECT_EQ(server->accepted(), asked);

    // After an install the next request connects at once, whatever the wait.
    client.invalidate();
    server->refuse = false;
    EXPECT_EQ(finish(client.heartbeat()).error, std::nullopt);
    EXPECT_EQ(server->accepted(), ++asked);
}

// A Mac that starts again with an earlier date, or a date set back by hand, would otherwise make
// a one-second wait last days.
TEST_F(HelperClientTest, AWaitThatBeganBeforeTheClockWentBackIsOver) {
    serve();
    server->refuse = true;
    auto refused = finish(client.heartbeat());
    ASSERT_EQ(refused.kind, HelperClientError::Kind::unavailable);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (client.cachedConnection() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(client.cachedConnection(), nullptr);
    // Sets the date back three days without running the wait down. The next request must connect
    // without an advance(), so the server sees two attempts: the refused one and this one.
    executor.shiftDate(-3 * 86400.0);
    server->refuse = false;
    EXPECT_EQ(finish(client.heartbeat()).error, std::nullopt);
    EXPECT_EQ(server->accepted(), 2u);
}

TEST_F(HelperClientTest, AReplyAfterTheLimitTimesOutAndChangesNothingLater) {
    serve();
    server->service->hold = true;
    auto outcome = start(client.version());
    // The helper must hold the query before virtual time moves; otherwise the limit could run out
    // before the query had arrived.
    ASSERT_TRUE(server->service->waitForHeld(1));

    // The limit lies between the two steps: the request is open at 5.9 s and has ended at 5.9 +
    // 1.1 = 7.0 s.
    executor.advance(5.9);
    EXPECT_FALSE(outcome->done);
    executor.advance(1.1);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->kind, HelperClientError::Kind::timeout);
    EXPECT_EQ(outcome->error, "The helper did not answer in time.");

    // The reply comes after all, at virtual 7 s: it is dropped, and the connection keeps serving.
    server->service->hold = false;
    server->service->release("9.9.9");
    // This request runs the executor after the late reply was released, so the checks below would
    // notice a rewritten outcome. Getting "1.3.5" also shows that "9.9.9" was not handed to the
    // wrong request.
    EXPECT_EQ(finish(client.version()).value, "1.3.5");
    EXPECT_EQ(outcome->error, "The helper did not answer in time.");
    EXPECT_FALSE(outcome->value);
    EXPECT_EQ(server->accepted(), 1u);
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST_F(HelperClientTest, AnswersBeforeTheLimitLeaveNoTimerBehind) {
    serve();
    server->service->hold = true;
    auto first = start(client.version());
    auto second = start(client.version());
    ASSERT_TRUE(server->service->waitForHeld(2));
    executor.advance(3.0);
    server->service->release("1.3.4");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(first->done && second->done) && std::chrono::steady_clock::now() < deadline) {
        executor.waitForPosted(100ms);
    }
    EXPECT_EQ(first->value, "1.3.4");
    EXPECT_EQ(second->value, "1.3.4");
    EXPECT_EQ(executor.pendingTimers(), 0u);
    // Moves from 3 s to 13 s, well past the limit: a timer that had survived the answer would fire
    // here and could turn it into a timeout.
    executor.advance(10.0);
    EXPECT_EQ(first->value, "1.3.4");
    EXPECT_FALSE(first->error);
}

// Answers no script: the update of an outdated helper needs no password.
class NoScripts : public platform::applescript::ScriptRunner {
  public:
    async::Task<std::optional<platform::applescript::ScriptError>> run(std::string) override {
        // Getting here is the failure itself; nullopt then stands for a script that ran without
        // error, so the test goes on to its own checks.
        ADD_FAILURE() << "an update asked for the password";
        co_return std::nullopt;
    }
};

TEST_F(HelperClientTest, AnUpdateCancelledWhileWaitingForTheHelperEndsWithTheCancellation) {
    serve();
    const auto app = mac.root() / "Applications" / "Tidewarden.app";
    std::filesystem::create_directories(app / "Contents" / "MacOS");
    NoScripts scripts;
    HelperInstaller installer(client, scripts, platform::Bundle(app));

    auto outcome = std::make_shared<Outcome<void>>();
    // Used instead of start() and record(), because start() returns no handle to cancel and
    // record() would put "unexpected: " before an error that is not a HelperClientError.
    auto catchAll = [](async::Task<void> task,
                       std::shared_ptr<Outcome<void>> out) -> async::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            out->error = e.what();
        }
        out->done = true;
    };
    auto handle = async::spawn(executor, catchAll(installer.update(), outcome));
    // The helper takes the new file; the installer then waits half a second for it to come back
    // (until then the only timer is the request's time limit).
    auto waitingForTheHelper = [&] {
        auto next = executor.secondsToNextTimer();
        return next && *next <= HelperInstaller::updatePollSeconds;
    };
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!waitingForTheHelper() && !outcome->done &&
           std::chrono::steady_clock::now() < deadline) {
        executor.waitForPosted(100ms);
    }
    ASSERT_FALSE(outcome->done) << outcome->error.value_or("");
    ASSERT_TRUE(waitingForTheHelper());
    // The helper is given the path as the Mac sees it, without mac.root() in front.
    EXPECT_EQ(server->service->calls(),
              std::vector<std::string>{
                  "updateFromPath(/Applications/Tidewarden.app/Contents/Library/LaunchServices/"
                  "app.tidewarden.helper)"});
    // The cancellation comes while the installer sleeps between two polls. Once that sleep would
    // have run out, the task must have ended, with the cancellation's sentence and not with a
    // timeout.
    handle.cancel();
    executor.advance(HelperInstaller::updatePollSeconds);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->error, "Installation was cancelled.");
}

}  // namespace
}  // namespace tw::model
