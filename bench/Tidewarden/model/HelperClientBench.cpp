#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "Tidewarden/model/HelperClient.hpp"
#include "platform/async/ManualExecutor.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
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

}  // namespace
