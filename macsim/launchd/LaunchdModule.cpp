/*
 * Connects the simulated launchd to the daemon. attach creates one Launchd, registers the
 * launchctl, codesign and service operations on the client channel, and schedules a single load of
 * the installed property lists for the loop's first pass. All handlers but codesign's keep a plain
 * reference to that Launchd, so it has to exist before they are registered and stay in place while
 * the router can call them. shutdown stops the jobs.
 */
#include "macsim/launchd/LaunchdModule.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "macsim/launchd/Tools.hpp"
#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::macsim {

namespace proto = platform::mac::protocol;
namespace clientField = platform::mac::protocol::clientField;
namespace fieldName = platform::mac::protocol::launchdField;

namespace {

const platform::log::Logger& moduleLog() {
    static const platform::log::Logger logger("macsim", "launchd");
    return logger;
}

std::chrono::milliseconds throttleFromEnvironment() {
    const char* text = std::getenv(LaunchdModule::kThrottleEnvironmentVariable);
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        double seconds = std::strtod(text, &end);
        // The whole text has to be one finite, non-negative number: "0.5" gives 500 ms and "0"
        // gives 0 ms, while "10s", "-1" and "inf" are logged and leave the ten-second default.
        if (end != text && *end == '\0' && std::isfinite(seconds) && seconds >= 0) {
            return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        }
        moduleLog().error(std::string("ignoring ") + LaunchdModule::kThrottleEnvironmentVariable +
                          "=" + text);
    }
    return std::chrono::milliseconds(10000);
}

constexpr std::size_t kMaxArguments = 64;

}  // namespace

void LaunchdModule::attach(Daemon& daemon) {
    Launchd::Options options;
    options.throttleInterval = throttleFromEnvironment();
    options.rootUid = daemon.machine().rootUid();
    options.environment[std::string(platform::kMacRootUidEnvironmentVariable)] =
        std::to_string(daemon.machine().rootUid());
    launchd_ = std::make_unique<Launchd>(options);
    Launchd& launchd = *launchd_;
    Machine& machine = daemon.machine();
    RequestRouter& router = daemon.router();
    const Channel c = Channel::client;

    router.add(c, std::string(proto::op::toolPrefix) + "launchctl",
               [&launchd, &machine](const OrderedJson& r, const RequestContext& ctx) {
                   ToolAnswer answer =
                       launchctl(launchd, field::strings(r, clientField::args, kMaxArguments),
                                 machine.isRoot(ctx.uid));
                   OrderedJson reply = toolReply(answer.output);
                   // Present only while the tool wants to be called again, as during a bootout; it
                   // holds the arguments for that next call.
                   if (answer.again) reply[std::string(proto::op::toolAgain)] = *answer.again;
                   return reply;
               });
    router.add(c, std::string(proto::op::toolPrefix) + "codesign",
               [](const OrderedJson& r, const RequestContext&) {
                   return toolReply(codesign(field::strings(r, clientField::args, kMaxArguments)));
               });
    router.add(
        c, std::string(proto::op::launchdDemand),
        [&launchd](const OrderedJson& r, const RequestContext&) {
            std::string service = field::string(r, fieldName::service);
            // Does not wait for the service to take connections. True means only that a loaded job
            // offers it, even one still waiting out its throttle.
            return okReply({{std::string(fieldName::offered), launchd.startOnDemand(service)}});
        });
    router.add(c, std::string(proto::op::launchdJob),
               [&launchd](const OrderedJson& r, const RequestContext&) {
                   std::string service = field::string(r, fieldName::service);
                   for (const auto& status : launchd.jobs()) {
                       const auto& offered = status.job.machServices;
                       if (std::find(offered.begin(), offered.end(), service) == offered.end())
                           continue;
                       OrderedJson reply = {{std::string(clientField::found), true},
                                            {std::string(fieldName::program), status.job.program}};
                       // Left out for a job that is loaded but has no process, so "found" does not
                       // mean running.
                       if (status.pid) reply[std::string(fieldName::pid)] = *status.pid;
                       return okReply(std::move(reply));
                   }
                   return okReply({{std::string(clientField::found), false}});
               });

    // The jobs on the disk are loaded once the daemon's loop runs (and so serves them): a
    // descriptor that is readable from the start wakes the loop's first pass, once.
    int ready = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without the descriptor the operations above stay registered, so jobs can still be loaded
    // through launchctl.
    if (ready < 0) {
        moduleLog().error("cannot schedule loading the installed launch daemons");
        return;
    }
    Daemon* owner = &daemon;
    daemon.watch(ready, [this, owner, ready] {
        // Unwatch before closing: once closed, the number can be given to the next file opened
        // while the loop still watches it.
        owner->unwatch(ready);
        ::close(ready);
        loadInstalledDaemons();
    });
}

void LaunchdModule::loadInstalledDaemons() {
    std::error_code ec;
    auto folder = platform::macPath(kLaunchDaemonsFolder);
    std::vector<std::filesystem::path> lists;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".plist") lists.push_back(entry.path());
    }
    // Directory order is unspecified; sorting loads the jobs in the same order at each start.
    std::sort(lists.begin(), lists.end());
    for (const auto& list : lists) {
        // bootstrap takes the path as the Mac sees it, not the host path the iterator gives.
        std::string macPath = std::string(kLaunchDaemonsFolder) + "/" + list.filename().string();
        try {
            launchd_->bootstrap(macPath);
        } catch (const LaunchdError& e) {
            moduleLog().error("not loading " + macPath + ": " + e.what());
        }
    }
}

void LaunchdModule::shutdown() {
    // The two seconds replace the much longer exit timeout, so a stubborn job does not hold up the
    // daemon's end. There is no Launchd if attach never ran.
    if (launchd_) launchd_->stopAll(std::chrono::seconds(2));
}

}  // namespace tw::macsim
