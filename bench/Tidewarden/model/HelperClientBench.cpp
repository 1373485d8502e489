#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../../BareFrames.hpp"
#include "../OffscreenApp.hpp"
#include "Tidewarden/model/helper/HelperClient.hpp"
#include "platform/async/Completion.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Listener.hpp"
#include "shared/HelperProtocol.hpp"

namespace {

using namespace tw;
namespace async = platform::async;
namespace xpc = platform::xpc;
namespace fs = std::filesystem;

class VersionService final : public shared::TidewardenHelperProtocol {
  public:
    using Ok = xpc::Reply<std::optional<std::string>>;
    void versionWithReply(xpc::Reply<std::string> reply) override { reply("1.3.5"); }
    void setChargingInhibited(bool, Ok r) override { r(std::nullopt); }
    void setAdapterDisabled(bool, Ok r) override { r(std::nullopt); }
    void setMagSafeLED(std::uint8_t, Ok r) override { r(std::nullopt); }
    void setFirmwareChargeLimit(std::uint8_t, Ok r) override { r(std::nullopt); }
    void setSleepDisabled(bool, Ok r) override { r(std::nullopt); }
    void setPowerMode(std::int64_t, std::string, Ok r) override { r(std::nullopt); }
    void setKeepLimitOnDisconnect(bool, Ok r) override { r(std::nullopt); }
    void heartbeatWithReply(Ok r) override { r(std::nullopt); }
    void resetToSafeStateWithReply(Ok r) override { r(std::nullopt); }
    void updateFromPath(std::string, Ok r) override { r(std::nullopt); }
};

class Server final : public xpc::ListenerDelegate {
  public:
    std::shared_ptr<VersionService> service = std::make_shared<VersionService>();
    bool shouldAcceptNewConnection(xpc::Listener&,
                                   const std::shared_ptr<xpc::Connection>& c) override {
        c->setExportedInterface(shared::TidewardenHelperProtocol::xpcInterface());
        c->setExportedObject(service);
        c->resume();
        return true;
    }
};

// A Mac disk in a temporary folder with the helper's service served in this process.
struct ServedHelper {
    fs::path root = fs::temp_directory_path() / ("tw-bench-xpc-" + std::to_string(::getpid()));
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::optional<xpc::Listener> listener;

    ServedHelper() {
        platform::log::setConsoleEnabled(false);
        fs::create_directories(root);
        platform::setMacRoot(root);
        listener.emplace("app.tidewarden.helper");
        listener->setDelegate(server);
        listener->resume();
    }
    ~ServedHelper() {
        listener->invalidate();
        platform::setMacRoot(std::nullopt);
        fs::remove_all(root);
    }
};

std::string versionOf(model::HelperClient& client, async::ManualExecutor& executor) {
    std::string version;
    bool done = false;
    auto ask = [](model::HelperClient& c, std::string& v, bool& d) -> async::Task<void> {
        v = co_await c.version();
        d = true;
    };
    async::spawn(executor, ask(client, version, done));
    while (!done) executor.waitForPosted(std::chrono::milliseconds(100));
    return version;
}

// A version request on a connection that is already open: one request and its reply through the
// service socket, back on the executor.
void BM_HelperVersionOnOpenConnection(benchmark::State& state) {
    ServedHelper helper;
    async::ManualExecutor executor;
    model::HelperClient client(model::HelperEndpoint{"app.tidewarden.helper", ""});
    versionOf(client, executor);
    for (auto _ : state) benchmark::DoNotOptimize(versionOf(client, executor));
}
BENCHMARK(BM_HelperVersionOnOpenConnection)->Unit(benchmark::kMicrosecond);

// The first request of a new client: finding the service, connecting, both ends identifying
// their peer from the kernel (user and executable), then the request itself.
void BM_HelperFirstVersionRequest(benchmark::State& state) {
    ServedHelper helper;
    async::ManualExecutor executor;
    for (auto _ : state) {
        model::HelperClient client(model::HelperEndpoint{"app.tidewarden.helper", ""});
        benchmark::DoNotOptimize(versionOf(client, executor));
        state.PauseTiming();
        client.invalidate();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HelperFirstVersionRequest)->Unit(benchmark::kMicrosecond);

// Times `beat` (returning microseconds) against a bare round trip of the same frame size, one
// after the other so both see the same load, and reports percentiles, ratios and the load.
template <typename Beat>
void measureAgainstBare(benchmark::State& state, Beat&& beat) {
    bench::BareEcho link(26);
    const std::string callFrame(58, 'c');
    for (int i = 0; i < 200; ++i) beat();
    std::vector<double> real, bare;
    for (auto _ : state) {
        for (int i = 0; i < 10'000; ++i) {
            real.push_back(beat());
            bare.push_back(link.roundTrip(callFrame));
        }
    }
    using bench::percentile;
    state.counters["p50_us"] = percentile(real, 0.5);
    state.counters["p99_us"] = percentile(real, 0.99);
    state.counters["bare_p50_us"] = percentile(bare, 0.5);
    state.counters["ratio_p50"] = percentile(real, 0.5) / percentile(bare, 0.5);
    state.counters["ratio_p99"] = percentile(real, 0.99) / percentile(bare, 0.99);
    state.counters["load1"] = bench::loadAverage();
}

// One heartbeat awaited by a task on `executor`, in microseconds until the task goes on with the
// reply; `turn` lets the executor run what was posted to it, waiting for it when there is none.
template <typename Turn>
double timedHeartbeat(model::HelperClient& client, async::Executor& executor, Turn turn) {
    bool done = false;
    auto send = [](model::HelperClient& c, bool& d) -> async::Task<void> {
        co_await c.heartbeat();
        d = true;
    };
    const auto start = std::chrono::steady_clock::now();
    async::spawn(executor, send(client, done));
    while (!done) turn();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// The charge engine's heartbeat as the application sends it: a task on the model's executor
// awaits HelperClient::heartbeat, and the time runs until the task goes on with the reply. Next
// to it in the same run, its floor: a bare round trip of frames of the same sizes.
void BM_HelperClientHeartbeat(benchmark::State& state) {
    ServedHelper helper;
    async::ManualExecutor executor;
    model::HelperClient client(model::HelperEndpoint{"app.tidewarden.helper", ""});
    measureAgainstBare(state, [&] {
        return timedHeartbeat(client, executor,
                              [&] { executor.waitForPosted(std::chrono::milliseconds(100)); });
    });
}
BENCHMARK(BM_HelperClientHeartbeat)->Iterations(1)->Unit(benchmark::kMillisecond);

// The system clock, counting the timers that wait on it: each request arms a reply limit and
// cancels it on the reply, and a limit left behind wakes the event loop when it falls due.
class CountingClock final : public platform::dispatch::Clock {
  public:
    TimePoint now() const override { return inner_->now(); }
    std::uint64_t schedule(TimePoint deadline, std::function<void(Hold)> fire) override {
        ++*waiting_;
        // The count is shared: a timer left behind may fire after this clock has gone.
        return inner_->schedule(deadline, [waiting = waiting_, fire = std::move(fire)](Hold hold) {
            --*waiting;
            fire(std::move(hold));
        });
    }
    void cancel(std::uint64_t token) override {
        ++cancels_;
        inner_->cancel(token);
    }
    // Timers scheduled and neither fired nor withdrawn (a cancel of a fired one counts too, so
    // this is a floor when timers fire during the run; none do in a run shorter than the limit).
    long waiting() const { return *waiting_ - cancels_; }

  private:
    std::shared_ptr<Clock> inner_ = platform::dispatch::systemClock();
    std::shared_ptr<std::atomic<long>> waiting_ = std::make_shared<std::atomic<long>>(0);
    std::atomic<long> cancels_{0};
};

// The same heartbeat on the executor the program runs the model on: a Qt event loop, whose
// timers (the reply limit of each request among them) run on the clock's own thread.
void BM_HelperClientHeartbeatOnTheEventLoop(benchmark::State& state) {
    bench::ensureOffscreenApp();  // the program's one application, for its event loop
    ServedHelper helper;
    auto clock = std::make_shared<CountingClock>();
    platform::qt::QtExecutor executor(clock);
    model::HelperClient client(model::HelperEndpoint{"app.tidewarden.helper", ""});
    measureAgainstBare(state, [&] {
        return timedHeartbeat(client, executor, [] {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
    });
    state.counters["timers_left"] = double(clock->waiting());
}
BENCHMARK(BM_HelperClientHeartbeatOnTheEventLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

// The other way the client could send it, measured to show why it does not: the task hands the
// request to a thread of the client's, which sends it through the connection's waiting proxy
// (reading the reply off the socket itself) and then resumes the task on its executor.
void BM_HeartbeatThroughAWaitingThread(benchmark::State& state) {
    ServedHelper helper;
    async::ManualExecutor executor;
    auto connection = xpc::Connection::create("app.tidewarden.helper", xpc::options::privileged);
    connection->setRemoteObjectInterface(shared::TidewardenHelperProtocol::xpcInterface());
    connection->resume();
    auto proxy = std::dynamic_pointer_cast<shared::TidewardenHelperProtocol>(
        connection->synchronousRemoteObjectProxyWithErrorHandler([](const xpc::ConnectionError& e) {
            std::fprintf(stderr, "helper link failed: %s\n", e.what());
            std::abort();
        }));
    platform::dispatch::Queue waiter("bench.helper-waiter");
    auto beat = [&] {
        bool done = false;
        auto send = [&](bool& d) -> async::Task<void> {
            async::Completion<void> replied;
            waiter.async([&proxy, replied]() mutable {
                proxy->heartbeatWithReply(
                    [&replied](std::optional<std::string>) { replied.resolve(); });
            });
            co_await replied;
            d = true;
        };
        const auto start = std::chrono::steady_clock::now();
        async::spawn(executor, send(done));
        while (!done) executor.waitForPosted(std::chrono::milliseconds(100));
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count();
    };
    measureAgainstBare(state, beat);
    connection->invalidate();
}
BENCHMARK(BM_HeartbeatThroughAWaitingThread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
