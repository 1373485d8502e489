// A client of the helper daemon that the tests run as its own process, signed as the
// application (or not). It sends the calls named on its command line in order and prints one
// line per answer; with --hold it keeps its connection until SIGTERM.
//
//   version | inhibit:BOOL | adapter:BOOL | led:N | limit:N | sleep:BOOL | powermode:MODE:SCOPE
//   keep:BOOL | heartbeat | reset | update:PATH
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/SignalSource.hpp"
#include "platform/process/MemoryProtection.hpp"
#include "platform/xpc/Connection.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperProtocol.hpp"

namespace dispatch = tw::platform::dispatch;
namespace xpc = tw::platform::xpc;
namespace HC = tw::shared::HelperConstants;
using tw::shared::TidewardenHelperProtocol;

namespace {

std::mutex gOutput;

void say(const std::string& line) {
    std::lock_guard lock(gOutput);
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    // As the application does before it talks to the helper.
    tw::platform::process::protectProcessMemory();
    std::vector<std::string> calls;
    bool hold = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--hold") {
            hold = true;
        } else {
            calls.push_back(a);
        }
    }
    // As the application connects: to the system's launch daemon, which must be our helper.
    auto connection =
        xpc::Connection::create(std::string(HC::machServiceName), xpc::options::privileged);
    connection->setRemoteObjectInterface(TidewardenHelperProtocol::xpcInterface());
    connection->setCodeSigningRequirement(HC::helperRequirement);
    connection->resume();

    std::mutex m;
    std::condition_variable cv;
    std::size_t answered = 0;
    auto done = [&](const std::string& line) {
        say(line);
        std::lock_guard lock(m);
        ++answered;
        cv.notify_all();
    };
    auto proxy = std::dynamic_pointer_cast<TidewardenHelperProtocol>(
        connection->remoteObjectProxyWithErrorHandler(
            [&](const xpc::ConnectionError& e) { done(std::string("error ") + e.what()); }));
    auto reply = [&](const std::string& verb) {
        return [&, verb](std::optional<std::string> r) {
            done("reply " + verb + " " + r.value_or("null"));
        };
    };
    auto flag = [](const std::string& arg) { return arg == "true"; };
    auto byte = [](const std::string& arg) { return static_cast<std::uint8_t>(std::stoi(arg)); };
    for (const auto& call : calls) {
        auto colon = call.find(':');
        std::string verb = call.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : call.substr(colon + 1);
        if (verb == "version") {
            proxy->versionWithReply([&](std::string v) {
                done("reply version " + v + " from " +
                     std::to_string(connection->processIdentifier()));
            });
        } else if (verb == "inhibit") {
            proxy->setChargingInhibited(flag(arg), reply(verb));
        } else if (verb == "adapter") {
            proxy->setAdapterDisabled(flag(arg), reply(verb));
        } else if (verb == "led") {
            proxy->setMagSafeLED(byte(arg), reply(verb));
        } else if (verb == "limit") {
            proxy->setFirmwareChargeLimit(byte(arg), reply(verb));
        } else if (verb == "sleep") {
            proxy->setSleepDisabled(flag(arg), reply(verb));
        } else if (verb == "powermode") {
            auto sep = arg.find(':');
            proxy->setPowerMode(std::stoll(arg.substr(0, sep)), arg.substr(sep + 1), reply(verb));
        } else if (verb == "keep") {
            proxy->setKeepLimitOnDisconnect(flag(arg), reply(verb));
        } else if (verb == "heartbeat") {
            proxy->heartbeatWithReply(reply(verb));
        } else if (verb == "reset") {
            proxy->resetToSafeStateWithReply(reply(verb));
        } else if (verb == "update") {
            proxy->updateFromPath(arg, reply(verb));
        } else {
            std::cerr << "tw_test_helper_client: unknown call " << call << "\n";
            return 64;
        }
    }
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return answered == calls.size(); });
    }
    say("done");
    if (hold) {
        std::signal(SIGTERM, SIG_IGN);
        static dispatch::SignalSource terminate(SIGTERM, dispatch::Queue::main());
        terminate.setEventHandler([] { std::_Exit(0); });
        terminate.resume();
        dispatch::dispatchMain();
    }
    connection->invalidate();
    return 0;
}
