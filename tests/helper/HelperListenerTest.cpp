/*
 * Runs the helper's listener and several clients in one process, to check which connections count
 * and when the end of one restores the Mac. serve() starts the service and puts a listener in
 * front of it; each Client then sends requests through its proxy. Answers arrive on other threads
 * and are passed to the test's thread through a locked list, which turns every request into a
 * blocking call. The end of a connection has no answer to wait for, so the tests poll for its
 * effect with eventually().
 */
#include <algorithm>
#include <condition_variable>
#include <thread>

#include "HelperFixture.hpp"
#include "helper/HelperListener.hpp"
#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Listener.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::helper::testing {
namespace {

namespace xpc = platform::xpc;
using shared::TidewardenHelperProtocol;

// Waits for something other threads bring about (the end of a connection reaches the service
// asynchronously).
template <class P>
bool eventually(P&& predicate, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // The deadline is looked at after the predicate has failed, so the predicate is tried at
        // least once however short the timeout is.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A client of the helper's service in this process.
class Client {
  public:
    Client() {
        connection_ =
            xpc::Connection::create(std::string(shared::HelperConstants::machServiceName));
        connection_->setRemoteObjectInterface(TidewardenHelperProtocol::xpcInterface());
        // This handler and the error handler below hold a bare pointer to the client, so the
        // client must outlive them; close() waits for the invalidation for that reason.
        connection_->setInvalidationHandler([this] {
            std::lock_guard lock(mutex_);
            invalidated_ = true;
            cv_.notify_all();
        });
        connection_->resume();
        // A connection error is delivered like an answer, with "error: " in front. A refused
        // client's request therefore ends with a text the test can recognise, instead of running
        // into the 10 s limit.
        proxy_ = std::dynamic_pointer_cast<TidewardenHelperProtocol>(
            connection_->remoteObjectProxyWithErrorHandler([this](const xpc::ConnectionError& e) {
                deliver(std::string("error: ") + e.what());
            }));
    }
    // After an explicit close() the flag is already set, so this second one does not wait.
    ~Client() { close(); }

    std::string version() {
        proxy_->versionWithReply([this](std::string v) { deliver(v); });
        return next();
    }
    std::string heartbeat() {
        proxy_->heartbeatWithReply(
            [this](std::optional<std::string> r) { deliver(r.value_or("ok")); });
        return next();
    }
    std::string inhibit(bool on) {
        proxy_->setChargingInhibited(
            on, [this](std::optional<std::string> r) { deliver(r.value_or("ok")); });
        return next();
    }
    void close() {
        connection_->invalidate();
        std::unique_lock lock(mutex_);
        // The wait is bounded: if the invalidation is not reported, the test goes on after 10 s.
        cv_.wait_for(lock, 10s, [&] { return invalidated_; });
    }

  private:
    void deliver(std::string answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
        cv_.notify_all();
    }
    // Takes the oldest answer. Answers don't say which request they belong to, so a client must
    // have one request open at a time, as its public methods ensure by waiting here.
    std::string next() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, 10s, [&] { return !answers_.empty(); })) return "no answer";
        auto answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }

    std::shared_ptr<xpc::Connection> connection_;
    std::shared_ptr<TidewardenHelperProtocol> proxy_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> answers_;
    bool invalidated_ = false;
};

class HelperListenerTest : public HelperTest {
  protected:
    void serve(bool admitsClients) {
        started();
        // Must follow started(), which fills service_; before that the delegate would be given a
        // null pointer.
        delegate_ = std::make_shared<HelperListenerDelegate>(service_, admitsClients);
        listener_.emplace(std::string(shared::HelperConstants::machServiceName));
        listener_->setDelegate(delegate_);
        listener_->resume();
    }
    void TearDown() override {
        // The listener stops first, so no new connection comes in while the rest of the fixture is
        // taken down.
        if (listener_) listener_->invalidate();
        HelperTest::TearDown();
    }
    std::size_t counted() { return service().snapshot().countedConnections; }
    // Counts restores by their log line. The text has to match the service's wording exactly, or
    // the count stays 0.
    std::size_t restores() {
        auto m = log_.messages("helper");
        return static_cast<std::size_t>(std::count(
            m.begin(), m.end(), "client disconnected; restoring anything Tidewarden changed"));
    }

    std::shared_ptr<HelperListenerDelegate> delegate_;
    std::optional<xpc::Listener> listener_;
};

TEST_F(HelperListenerTest, OnlyTheLastCountedConnectionToEndRestores) {
    serve(true);
    Client first, second, asker;
    EXPECT_EQ(asker.version(), "1.3.5");
    EXPECT_EQ(first.inhibit(true), "ok");
    EXPECT_TRUE(switches().chargingInhibited);
    EXPECT_EQ(second.heartbeat(), "ok");
    EXPECT_EQ(counted(), 2u);

    // Asking for the version counts for nothing, so its end changes nothing.
    asker.close();
    first.close();
    // The count drops from 2 to 1 here. Waiting for it first gives the next two checks meaning,
    // since before that the service might not have noticed the end at all.
    ASSERT_TRUE(eventually([&] { return counted() == 1; }));
    EXPECT_EQ(restores(), 0u);
    EXPECT_TRUE(switches().chargingInhibited);

    second.close();
    ASSERT_TRUE(eventually([&] { return restores() == 1; }));
    // The line comes first; the restore it announces finishes on the service's queue.
    drain();
    EXPECT_FALSE(switches().chargingInhibited);
    EXPECT_EQ(counted(), 0u);
}

TEST_F(HelperListenerTest, WithoutARequirementToCheckNobodyIsAdmitted) {
    serve(false);
    Client client;
    // Tests for the prefix alone: rfind starting at position 0 returns 0 when the text begins with
    // "error: ", whatever the rest says.
    EXPECT_EQ(client.inhibit(true).rfind("error: ", 0), 0u);
    EXPECT_FALSE(switches().chargingInhibited);
    EXPECT_EQ(counted(), 0u);
}

}  // namespace
}  // namespace tw::helper::testing
