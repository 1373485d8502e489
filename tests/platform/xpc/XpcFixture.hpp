/*
 * Sets up both ends of the service link inside one test process, so that a test can make calls and
 * check what each side saw. A test calls serve() for a recording server, or listenByHand() to play
 * the server itself, and then client() for a connected proxy. Callbacks on both sides change
 * counters and lists through a Signal, and the test waits on that Signal for the state it expects.
 * Teardown ends the listener first and then the connections the server was offered.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/Log.hpp"
#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Listener.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "shared/HelperProtocol.hpp"
#include "support/FakeHelperService.hpp"
#include "support/SignedMac.hpp"

namespace tw::testing {

using namespace std::chrono_literals;
using platform::xpc::Connection;
using platform::xpc::ConnectionError;
using platform::xpc::Listener;
using shared::TidewardenHelperProtocol;

// Waits for a condition that other threads make true, guarded by one mutex.
class Signal {
  public:
    // Runs f with the mutex held, so f must not call update() or waitFor() on the same Signal: the
    // mutex is not recursive.
    template <class F>
    void update(F&& f) {
        std::lock_guard lock(mutex_);
        f();
        cv_.notify_all();
    }
    // The predicate runs under the mutex and may read guarded state directly. Returns its last
    // value, so false means the timeout passed with the condition still unmet.
    template <class P>
    bool waitFor(P&& predicate, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, predicate);
    }
    std::mutex& mutex() { return mutex_; }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// An in-process server of the helper protocol that records what reaches it.
class RecordingServer : public platform::xpc::ListenerDelegate,
                        public std::enable_shared_from_this<RecordingServer> {
  public:
    std::shared_ptr<FakeHelperService> service = std::make_shared<FakeHelperService>();
    // Guards the counters and lists below; read them inside waitFor() or while holding mutex().
    Signal signal;
    int asked = 0;
    int invalidated = 0;
    // Read without the lock, so set it before a client connects.
    bool accept = true;
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::string> calls;

    RecordingServer() {
        // Holds a plain pointer, since shared_from_this() cannot be used in a constructor; the
        // service must make no calls once this server is gone.
        service->onCall = [this](const std::string& call) {
            signal.update([&] { calls.push_back(call); });
        };
    }

    bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& c) override {
        // Recorded before the decision, so a refused connection also counts in `asked` and is kept
        // in `connections`, but gets no handler that would raise `invalidated`.
        signal.update([&] {
            ++asked;
            connections.push_back(c);
        });
        if (!accept) return false;
        c->setExportedInterface(TidewardenHelperProtocol::xpcInterface());
        c->setExportedObject(service);
        // Needs the server to be owned by a shared_ptr, as in XpcTest; the handler then keeps it
        // alive.
        c->setInvalidationHandler(
            [self = shared_from_this()] { self->signal.update([&] { ++self->invalidated; }); });
        c->resume();
        return true;
    }
};

// A Mac with a trust anchor, an in-process listener for `kService` served by a RecordingServer,
// and helpers for clients.
class XpcTest : public ::testing::Test {
  protected:
    static constexpr const char* kService = "app.tidewarden.helper";

    // Declared first, so it is destroyed after the server and the listener.
    SignedMac mac;
    std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
    std::optional<Listener> listener;

    void SetUp() override { platform::log::setConsoleEnabled(false); }
    void TearDown() override {
        if (listener) listener->invalidate();
        std::vector<std::shared_ptr<Connection>> accepted;
        {
            // Only the copy is made under the lock: the invalidation handlers take the same mutex.
            std::lock_guard lock(server->signal.mutex());
            accepted = server->connections;
        }
        for (auto& c : accepted) c->invalidate();
        platform::log::setConsoleEnabled(true);
    }

    // An empty requirement sets none. Delegate and requirement are in place before resume() starts
    // the listener.
    void serve(const std::string& requirement = "") {
        listener.emplace(kService);
        if (!requirement.empty()) listener->setConnectionCodeSigningRequirement(requirement);
        listener->setDelegate(server);
        listener->resume();
    }

    // A listening socket where the service is looked up, for a test that plays the server by
    // hand (-1, with the test failed, when it cannot be made).
    int listenByHand() {
        auto path = platform::xpc::serviceSocketPath(kService, true, 0);
        std::filesystem::create_directories(path.parent_path());
        platform::xpc::DirectoryHandle dir(path.parent_path());
        int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        auto entry = dir.entryPath(kService);
        // Copies the terminating null too; path and null together must fit in sun_path.
        std::memcpy(addr.sun_path, entry.c_str(), entry.size() + 1);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listenFd, 4) != 0) {
            ADD_FAILURE() << "cannot listen at " << path;
            ::close(listenFd);
            return -1;
        }
        // The caller owns the descriptor and closes it.
        return listenFd;
    }

    struct Client {
        std::shared_ptr<Connection> connection;
        std::shared_ptr<TidewardenHelperProtocol> proxy;
        Signal signal;
        std::vector<std::string> events;  // replies and errors, in the order they arrived
        int interruptions = 0;
        int invalidations = 0;

        // The connection's handlers point here, so it must be over before this goes.
        ~Client() {
            // If the connection was already invalidated and counted, the wait below ends at once;
            // otherwise it lasts at most the default 10 s.
            connection->invalidate();
            signal.waitFor([&] { return invalidations > 0; });
        }

        // Records a reply under `label`.
        platform::xpc::Reply<std::optional<std::string>> optional(const std::string& label) {
            // A reply without a value is recorded as "null": label "version" gives "version null".
            return [this, label](std::optional<std::string> r) {
                signal.update([&] { events.push_back(label + " " + r.value_or("null")); });
            };
        }
        // Counts errors as well as replies, from the client's creation on: after two events,
        // waiting for one more means passing 3.
        bool waitForEvents(std::size_t count) {
            return signal.waitFor([&] { return events.size() >= count; });
        }
        std::vector<std::string> snapshot() {
            std::lock_guard lock(signal.mutex());
            return events;
        }
    };

    std::unique_ptr<Client> client(const std::string& requirement = "",
                                   std::uint64_t options = platform::xpc::options::privileged) {
        auto c = std::make_unique<Client>();
        c->connection = Connection::create(kService, options);
        c->connection->setRemoteObjectInterface(TidewardenHelperProtocol::xpcInterface());
        if (!requirement.empty()) c->connection->setCodeSigningRequirement(requirement);
        // The handlers keep this plain pointer, which stays valid when the unique_ptr is moved to
        // the caller because the Client itself does not move.
        Client* raw = c.get();
        c->connection->setInterruptionHandler(
            [raw] { raw->signal.update([&] { ++raw->interruptions; }); });
        c->connection->setInvalidationHandler(
            [raw] { raw->signal.update([&] { ++raw->invalidations; }); });
        c->connection->resume();
        // A failed call lands in `events` as "error ..." beside the replies, so waitForEvents()
        // wakes for either outcome.
        c->proxy = std::dynamic_pointer_cast<TidewardenHelperProtocol>(
            c->connection->remoteObjectProxyWithErrorHandler([raw](const ConnectionError& e) {
                raw->signal.update(
                    [&] { raw->events.push_back(std::string("error ") + e.what()); });
            }));
        return c;
    }
};

}  // namespace tw::testing
