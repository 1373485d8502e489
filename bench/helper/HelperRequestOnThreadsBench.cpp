#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../BareFrames.hpp"
#include "../MacDaemonOnThread.hpp"
#include "helper/HelperEnvironment.hpp"
#include "helper/HelperListener.hpp"
#include "helper/HelperService.hpp"
#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacHardware.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Listener.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperProtocol.hpp"
#include "smc/SMCRecord.hpp"

// The helper's requests measured end to end (application -> helper -> simulated Mac -> reply)
// with all three on threads of this one process: the client connection, the helper's service and
// listener, and the simulated Mac's daemon. It measures the link and the service's own work
// without the scheduler's hand-overs between processes; the path the application really takes,
// each program in its own process, is measured by tw_system_bench (bench/system/, `make
// bench-system`). Next to each figure is its floor measured in the same run: bare round trips of
// frames of the same sizes over plain Unix sockets, one per hop the request cannot avoid. Each
// request is timed on its own, so the figures are percentiles over many requests; the bare round
// trips are interleaved with the requests so that whatever else the machine does weighs on both
// alike.
namespace {

using namespace tw;
namespace fs = std::filesystem;
namespace xpc = platform::xpc;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 10'000;

// The helper as its daemon runs it: the service on the Mac's hardware, served by a listener on
// the Mac's disk, and a privileged client connection as the application makes one.
struct RunningHelper {
    // With `pinned`, the helper pins its client and checks its code map at every message, as it
    // does for the application. This program carries no signature, so only its process is
    // checked at admission.
    explicit RunningHelper(bool pinned = false) {
        platform::log::setConsoleEnabled(false);
        platform::setMacRoot(mac.root());
        platform::setMacRootUid(::getuid());
        hardware.emplace(std::string(smc::kSMCServiceClass));
        service = helper::HelperService::create(helper::HelperEnvironment::system());
        service->start();
        listener.emplace(std::string(shared::HelperConstants::machServiceName));
        if (pinned) {
            listener->setConnectionCodeSigningRequirement(shared::HelperConstants::appRequirement);
            listener->setPeerChecker([](int fd, const xpc::PeerCredentials& peer, const auto&,
                                        const auto&) { return xpc::checkPeerProcess(fd, peer); });
        }
        start();
    }

    bench::MacDaemonOnThread mac{{.speed = 1.0, .activityLog = true}};
    std::optional<platform::mac::MacHardwareInstallation> hardware;
    std::shared_ptr<helper::HelperService> service;
    std::shared_ptr<helper::HelperListenerDelegate> delegate;
    std::optional<xpc::Listener> listener;
    std::shared_ptr<xpc::Connection> client;
    std::shared_ptr<shared::TidewardenHelperProtocolProxy> proxy;
    std::shared_ptr<shared::TidewardenHelperProtocolProxy> waitingProxy;

    void start() {
        // The listener holds its delegate weakly, as the daemon's entry keeps its own.
        delegate = std::make_shared<helper::HelperListenerDelegate>(service, true);
        listener->setDelegate(delegate);
        listener->resume();
        client = xpc::Connection::create(std::string(shared::HelperConstants::machServiceName),
                                         xpc::options::privileged);
        client->setRemoteObjectInterface(shared::TidewardenHelperProtocolProxy::xpcInterface());
        client->resume();
        proxy = std::dynamic_pointer_cast<shared::TidewardenHelperProtocolProxy>(
            client->remoteObjectProxyWithErrorHandler([](const xpc::ConnectionError& e) {
                std::fprintf(stderr, "helper link failed: %s\n", e.what());
                std::abort();
            }));
        waitingProxy = std::dynamic_pointer_cast<shared::TidewardenHelperProtocolProxy>(
            client->synchronousRemoteObjectProxyWithErrorHandler([](const xpc::ConnectionError& e) {
                std::fprintf(stderr, "helper link failed: %s\n", e.what());
                std::abort();
            }));
    }
    ~RunningHelper() {
        client->invalidate();
        listener->invalidate();
        // The connection's end restores on the service queue; wait for it before the Mac goes.
        service->queue().sync([] {});
        service.reset();
        hardware.reset();
        platform::setMacRoot(std::nullopt);
        platform::setMacRootUid(std::nullopt);
    }

    // One request, waited for as the application's executor waits for its reply.
    template <class Send>
    double timed(Send send) {
        std::promise<std::optional<std::string>> replied;
        auto reply = replied.get_future();
        const auto start = Clock::now();
        send(*proxy, [&replied](std::optional<std::string> r) { replied.set_value(std::move(r)); });
        auto failure = reply.get();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (failure) {
            std::fprintf(stderr, "request failed: %s\n", failure->c_str());
            std::abort();
        }
        return us;
    }

    // One request through the proxy whose calls wait for their reply.
    template <class Send>
    double timedWaiting(Send send) {
        std::optional<std::string> failure;
        const auto start = Clock::now();
        send(*waitingProxy, [&failure](std::optional<std::string> r) { failure = std::move(r); });
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (failure) {
            std::fprintf(stderr, "request failed: %s\n", failure->c_str());
            std::abort();
        }
        return us;
    }
};

void report(benchmark::State& state, const std::vector<double>& real,
            const std::vector<double>& bare) {
    using bench::percentile;
    const double p50 = percentile(real, 0.5), p99 = percentile(real, 0.99);
    const double bareP50 = percentile(bare, 0.5), bareP99 = percentile(bare, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["bare_p50_us"] = bareP50;
    state.counters["bare_p99_us"] = bareP99;
    state.counters["ratio_p50"] = p50 / bareP50;
    state.counters["ratio_p99"] = p99 / bareP99;
    state.counters["load1"] = bench::loadAverage();
}

// The frames the link carries for one call and its reply (same sizes as the JSON the service
// link writes), and an SMC record frame each way for the helper's exchange with the Mac.
const std::string kCallFrame(58, 'c');
const std::size_t kReplyBytes = 26;
const std::string kSMCFrame(platform::mac::protocol::kSMCFrameHeaderBytes + smc::kSMCRecordSize,
                            's');

// setChargingInhibited: alternately pausing and allowing charging, so every request changes the
// Mac's state. Its floor is two bare round trips: application to helper, helper to Mac.
void setChargingInhibitedRequests(benchmark::State& state, RunningHelper& helper) {
    bench::BareEcho link(kReplyBytes);
    bench::BareEcho smc(kSMCFrame.size());
    std::vector<double> real, bare;
    real.reserve(kRequests);
    bare.reserve(kRequests);
    bool inhibit = false;
    auto request = [&] {
        inhibit = !inhibit;
        return helper.timed([inhibit](auto& p, auto r) { p.setChargingInhibited(inhibit, r); });
    };
    for (int i = 0; i < 200; ++i) request();  // connection made, key info known, caches warm
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            real.push_back(request());
            bare.push_back(link.roundTrip(kCallFrame) + smc.roundTrip(kSMCFrame));
        }
    }
    report(state, real, bare);
}

void BM_HelperSetChargingInhibitedOnThreads(benchmark::State& state) {
    RunningHelper helper;
    setChargingInhibitedRequests(state, helper);
}
BENCHMARK(BM_HelperSetChargingInhibitedOnThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

// The heartbeat touches no hardware; its floor is one bare round trip to the helper.
void heartbeatRequests(benchmark::State& state, RunningHelper& helper) {
    bench::BareEcho link(kReplyBytes);
    std::vector<double> real, bare;
    real.reserve(kRequests);
    bare.reserve(kRequests);
    auto request = [&] { return helper.timed([](auto& p, auto r) { p.heartbeatWithReply(r); }); };
    for (int i = 0; i < 200; ++i) request();
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            real.push_back(request());
            bare.push_back(link.roundTrip(kCallFrame));
        }
    }
    report(state, real, bare);
}

void BM_HelperHeartbeatOnThreads(benchmark::State& state) {
    RunningHelper helper;
    heartbeatRequests(state, helper);
}
BENCHMARK(BM_HelperHeartbeatOnThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same heartbeat from a caller that waits for it: the caller reads its reply off the socket
// itself, as a bare echo does.
void BM_HelperHeartbeatWaitingOnThreads(benchmark::State& state) {
    RunningHelper helper;
    bench::BareEcho link(kReplyBytes);
    std::vector<double> real, bare;
    real.reserve(kRequests);
    bare.reserve(kRequests);
    auto request = [&] {
        return helper.timedWaiting([](auto& p, auto r) { p.heartbeatWithReply(r); });
    };
    for (int i = 0; i < 200; ++i) request();
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            real.push_back(request());
            bare.push_back(link.roundTrip(kCallFrame));
        }
    }
    report(state, real, bare);
}
BENCHMARK(BM_HelperHeartbeatWaitingOnThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same requests with the client pinned: the helper compares the client's code map with the
// one it checked at every message. The client here is this program, with Qt's widget libraries
// loaded so that its map is about as long as the application's. Comparing the figures with the
// unpinned ones above gives what the comparison adds to a request.
bool loadTheApplicationsLibraries() {
    static const bool loaded = ::dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_GLOBAL) != nullptr;
    return loaded;
}

void BM_HelperSetChargingInhibitedOnThreadsPinned(benchmark::State& state) {
    if (!loadTheApplicationsLibraries()) return state.SkipWithError("no libQt6Widgets.so.6");
    RunningHelper helper(true);
    setChargingInhibitedRequests(state, helper);
}
BENCHMARK(BM_HelperSetChargingInhibitedOnThreadsPinned)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_HelperHeartbeatOnThreadsPinned(benchmark::State& state) {
    if (!loadTheApplicationsLibraries()) return state.SkipWithError("no libQt6Widgets.so.6");
    RunningHelper helper(true);
    heartbeatRequests(state, helper);
}
BENCHMARK(BM_HelperHeartbeatOnThreadsPinned)->Iterations(1)->Unit(benchmark::kMillisecond);

// The check alone, on this program's map (with Qt's widget libraries loaded): what every message
// of a pinned client costs the helper (its status read for a debugger, its code map taken and
// compared, the pages of every mapping of code looked at), beside a bare round trip of a call's
// frame, the least a message costs.
void BM_PeerCodeMapUnchanged(benchmark::State& state) {
    if (!loadTheApplicationsLibraries()) return state.SkipWithError("no libQt6Widgets.so.6");
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    auto verdict = xpc::checkPeerProcess(pair[0], *xpc::peerCredentials(pair[0]));
    if (!verdict.pin) return state.SkipWithError(verdict.reason.c_str());
    bench::BareEcho link(kReplyBytes);
    std::vector<double> compared, bare;
    compared.reserve(kRequests);
    bare.reserve(kRequests);
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            const auto start = Clock::now();
            auto changed = verdict.pin->changedCodeIn();
            benchmark::DoNotOptimize(changed);
            compared.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            bare.push_back(link.roundTrip(kCallFrame));
        }
    }
    report(state, compared, bare);
    state.counters["rechecks"] = static_cast<double>(verdict.pin->rechecks());
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(BM_PeerCodeMapUnchanged)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
