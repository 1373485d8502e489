#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "core/battery/IOKitBatteryReader.hpp"
#include "macsim/MacDisk.hpp"
#include "macsim/daemon/Daemon.hpp"
#include "platform/iokit/PowerSources.hpp"
#include "platform/iokit/Registry.hpp"
#include "platform/mac/MacHardware.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCRecord.hpp"

namespace {

using namespace tw;

// A simulated Mac's daemon on a thread of this process, reached over its real client socket.
class DaemonOnThread {
  public:
    DaemonOnThread() {
        char pattern[] = "/tmp/twb-XXXXXX";
        root_ = ::mkdtemp(pattern);
        macsim::MachineConfig config;
        config.profile = *macsim::findProfile(macsim::profiles::appleSilicon);
        config.rootUid = ::getuid();
        config.manualTime = true;
        macsim::installMacDisk(root_, config.profile, std::nullopt);
        macsim::DaemonOptions options;
        options.root = root_;
        daemon_ = std::make_unique<macsim::Daemon>(std::move(config), options);
        std::promise<void> opened;
        auto ready = opened.get_future();
        thread_ = std::thread([this, &opened] {
            daemon_->open();
            opened.set_value();
            daemon_->run();
        });
        ready.wait();
        transport_ = std::make_shared<platform::mac::SocketTransport>(
            macsim::Daemon::clientSocketPath(root_));
    }
    ~DaemonOnThread() {
        daemon_->stop();
        thread_.join();
        daemon_.reset();
        std::filesystem::remove_all(root_);
    }
    std::shared_ptr<platform::mac::Transport> transport() const { return transport_; }

  private:
    std::filesystem::path root_;
    std::unique_ptr<macsim::Daemon> daemon_;
    std::thread thread_;
    std::shared_ptr<platform::mac::Transport> transport_;
};

// One snapshot as the engine takes it every second: two registry copies and the SMC telemetry
// (each key a presence query and a read), all over the daemon's socket.
void BM_BatteryReaderReadAgainstDaemon(benchmark::State& state) {
    DaemonOnThread mac;
    platform::mac::MacHardwareInstallation hardware(std::string(smc::kSMCServiceClass),
                                                    mac.transport());
    platform::iokit::MacRegistry registry(mac.transport());
    platform::iokit::MacPowerSources powerSources(mac.transport());
    core::BatteryReaderServices services;
    services.registry = &registry;
    services.powerSources = &powerSources;
    services.now = [] { return std::chrono::system_clock::now(); };
    services.chip = smc::MacChip::appleSilicon;
    core::IOKitBatteryReader reader(std::make_shared<smc::SMCConnection>(), false, services);
    for (auto _ : state) benchmark::DoNotOptimize(reader.read());
}
BENCHMARK(BM_BatteryReaderReadAgainstDaemon)->Unit(benchmark::kMicrosecond);

// The helper's reader: the registry alone.
void BM_RegistryOnlyReadAgainstDaemon(benchmark::State& state) {
    DaemonOnThread mac;
    platform::iokit::MacRegistry registry(mac.transport());
    core::BatteryReaderServices services;
    services.registry = &registry;
    services.now = [] { return std::chrono::system_clock::now(); };
    services.chip = smc::MacChip::appleSilicon;
    core::IOKitBatteryReader reader(nullptr, false, services);
    for (auto _ : state) benchmark::DoNotOptimize(reader.read());
}
BENCHMARK(BM_RegistryOnlyReadAgainstDaemon)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
// One request and its reply over the client socket, doing nothing in the Mac.
void BM_DaemonRoundTrip(benchmark::State& state) {
    DaemonOnThread mac;
    auto transport = mac.transport();
    const OrderedJson hello = {{"op", "hello"}};
    for (auto _ : state) benchmark::DoNotOptimize(transport->call(hello));
}
BENCHMARK(BM_DaemonRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SMCReadAgainstDaemon(benchmark::State& state) {
    DaemonOnThread mac;
    platform::mac::MacHardwareInstallation hardware(std::string(smc::kSMCServiceClass),
                                                    mac.transport());
    smc::SMCConnection connection;
    for (auto _ : state) benchmark::DoNotOptimize(connection.read("B0AV"));
}
BENCHMARK(BM_SMCReadAgainstDaemon)->Unit(benchmark::kMicrosecond);
}  // namespace
