// A small program the tests run as a separate process. Its first argument names the role it
// plays; it reports what happens on standard output, one line per event, so a test can follow.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/SignalSource.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/process/MemoryProtection.hpp"
#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Listener.hpp"
#include "shared/HelperProtocol.hpp"
#include "support/FakeHelperService.hpp"

namespace dispatch = tw::platform::dispatch;
namespace xpc = tw::platform::xpc;
using tw::shared::TidewardenHelperProtocol;

namespace {

// Held for each line written by say, since replies and connection events arrive on other threads
// than the one running main's role.
std::mutex gOutput;

void say(const std::string& line) {
    std::lock_guard lock(gOutput);
    // std::endl flushes, so a test reading through a pipe sees the line at once and not when a
    // buffer fills.
    std::cout << line << std::endl;
}

// Takes the first "name value" pair out of args and returns the value, so that what remains can be
// read as plain arguments. The result is empty when the name is absent, and also when it comes
// last with no value after it; in that case it stays in args.
std::string option(std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            std::string v = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return v;
        }
    }
    return {};
}

// Like option, but for a name that stands alone: the first match is removed from args.
bool flag(std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Ignores SIGTERM and handles it on the main queue instead, like a daemon that must restore
// things before it ends.
int sigtermHandler() {
    // The default action would end the process before the source could report the signal.
    std::signal(SIGTERM, SIG_IGN);
    static dispatch::SignalSource source(SIGTERM, dispatch::Queue::main());
    source.setEventHandler([] {
        say("handled SIGTERM");
        std::exit(0);
    });
    source.resume();
    // Said only after the source is running, so a test that waits for this line can send SIGTERM
    // straight away.
    say("ready");
    dispatch::dispatchMain();
}

// Serves the helper protocol with a recording fake; prints "call <call>" for each call.
class Server : public xpc::ListenerDelegate {
  public:
    std::shared_ptr<tw::testing::FakeHelperService> service =
        std::make_shared<tw::testing::FakeHelperService>();

    bool shouldAcceptNewConnection(xpc::Listener&,
                                   const std::shared_ptr<xpc::Connection>& c) override {
        c->setExportedInterface(TidewardenHelperProtocol::xpcInterface());
        c->setExportedObject(service);
        // The handler captures the number and not the connection: a connection whose own handler
        // held a shared pointer to it would keep itself alive.
        pid_t pid = c->processIdentifier();
        c->setInvalidationHandler([pid] { say("invalidated " + std::to_string(pid)); });
        c->resume();
        say("accepted " + std::to_string(pid));
        return true;
    }
};

int helperServer(std::vector<std::string> args) {
    std::string service = option(args, "--service");
    std::string requirement = option(args, "--requirement");
    auto server = std::make_shared<Server>();
    // Set before the listener resumes, so that the first call is already reported.
    server->service->onCall = [](const std::string& call) { say("call " + call); };
    static xpc::Listener listener(service);
    if (!requirement.empty()) listener.setConnectionCodeSigningRequirement(requirement);
    listener.setDelegate(server);
    // A reference held until the process ends, so the delegate's life doesn't hang on how the
    // listener holds it.
    static auto keep = server;
    listener.resume();
    std::cerr << "helper-server " << ::getpid() << " serves " << service << std::endl;
    // The line a test waits for before it starts a client: the listener has been resumed by now.
    say("listening");
    dispatch::dispatchMain();
}

// Sends the calls in order and prints each answer; "--hold" keeps the process (and the
// connection) alive afterwards.
int helperClient(std::vector<std::string> args) {
    // As the application does before it talks to the helper.
    tw::platform::process::protectProcessMemory();
    // Options and flags are taken out first, wherever they stand; everything left in args is then
    // a call to send.
    std::string service = option(args, "--service");
    std::string requirement = option(args, "--requirement");
    bool privileged = flag(args, "--privileged");
    bool hold = flag(args, "--hold");
    auto connection = xpc::Connection::create(
        service, privileged ? xpc::options::privileged : xpc::options::none);
    connection->setRemoteObjectInterface(TidewardenHelperProtocol::xpcInterface());
    if (!requirement.empty()) connection->setCodeSigningRequirement(requirement);
    // The handlers below use these locals by reference from other threads, with m guarding
    // answered and invalidated. That is why the normal way out waits for the invalidation before
    // the function returns.
    std::mutex m;
    std::condition_variable cv;
    std::size_t answered = 0;
    bool invalidated = false;
    connection->setInterruptionHandler([] { say("interrupted"); });
    connection->setInvalidationHandler([&] {
        say("invalidated");
        // The line is printed before the flag is set, so it is out by the time the main thread
        // sees the flag. Notifying under the lock keeps that thread from returning, and destroying
        // cv, in the middle of the call.
        std::lock_guard lock(m);
        invalidated = true;
        cv.notify_all();
    });
    connection->resume();

    // Printing comes before counting: once answered reaches calls, every answer has been printed
    // and "done" can safely follow.
    auto done = [&](const std::string& line) {
        say(line);
        std::lock_guard lock(m);
        ++answered;
        cv.notify_all();
    };
    // An error counts as an answer too; otherwise a call that failed on the connection would leave
    // the wait below hanging.
    auto proxy = std::dynamic_pointer_cast<TidewardenHelperProtocol>(
        connection->remoteObjectProxyWithErrorHandler(
            [&](const xpc::ConnectionError& e) { done(std::string("error ") + e.what()); }));
    // Makes the reply handler for one call. The verb is captured by copy because the handler runs
    // after this lambda has returned; a reply without a value prints as "null".
    auto optional = [&](const std::string& what) {
        return [&, what](std::optional<std::string> r) {
            done("reply " + what + " " + r.value_or("null"));
        };
    };
    std::size_t calls = 0;
    for (const auto& call : args) {
        ++calls;
        // "limit:80" splits into the verb "limit" and the argument "80"; a call without a colon,
        // such as "version", has an empty argument.
        auto colon = call.find(':');
        std::string verb = call.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : call.substr(colon + 1);
        if (verb == "version") {
            proxy->versionWithReply([&](std::string v) { done("reply version " + v); });
        } else if (verb == "inhibit") {
            proxy->setChargingInhibited(arg == "true", optional(verb));
        } else if (verb == "limit") {
            proxy->setFirmwareChargeLimit(static_cast<std::uint8_t>(std::stoi(arg)),
                                          optional(verb));
        } else if (verb == "powermode") {
            // The argument holds two parts of its own: "powermode:2:abc" passes 2 and "abc".
            auto sep = arg.find(':');
            proxy->setPowerMode(std::stoll(arg.substr(0, sep)), arg.substr(sep + 1),
                                optional(verb));
        } else if (verb == "heartbeat") {
            proxy->heartbeatWithReply(optional(verb));
        } else {
            std::cerr << "tw_test_peer: unknown call " << call << "\n";
            return 64;
        }
    }
    {
        // The block gives the lock up once all answers are in. The invalidation handler needs it,
        // and so does the second wait below, which would otherwise lock m twice on one thread.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return answered == calls; });
    }
    say("done");
    // dispatchMain doesn't return, so the locals used by the handlers stay alive and a later
    // "interrupted" or "invalidated" is still printed.
    if (hold) dispatch::dispatchMain();
    connection->invalidate();
    // Everything the connection reports is out before the process ends.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return invalidated; });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << "usage: tw_test_peer ROLE [ARGS...]\n";
        return 64;
    }
    std::string role = args[0];
    args.erase(args.begin());
    // Exit statuses tell the outcomes apart: 64 for a wrong command line, 1 for an exception. The
    // exception's text goes to standard output as a "failed" line, where the test is already
    // reading.
    try {
        if (role == "sigterm-handler") return sigtermHandler();
        if (role == "stubborn") {
            // A server that ignores SIGTERM altogether, as a hung daemon would.
            std::signal(SIGTERM, SIG_IGN);
            return helperServer(args);
        }
        if (role == "helper-server") return helperServer(args);
        if (role == "helper-client") return helperClient(args);
        if (role == "mac-root") {
            // Which simulated Mac this program finds on its own.
            auto root = tw::platform::macRoot();
            say(root ? root->string() : "none");
            return 0;
        }
    } catch (const std::exception& e) {
        say(std::string("failed ") + e.what());
        return 1;
    }
    std::cerr << "tw_test_peer: unknown role " << role << "\n";
    return 64;
}
