#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../BareFrames.hpp"
#include "../../MacDaemonOnThread.hpp"
#include "core/battery/IOKitBatteryReader.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/iokit/PowerSources.hpp"
#include "platform/iokit/Registry.hpp"
#include "platform/mac/MacHardware.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCRecord.hpp"

namespace {

using namespace tw;

using bench::MacDaemonOnThread;

// One snapshot as the engine takes it every second: two registry copies and the SMC telemetry
// (each key a presence query and a read), all over the daemon's socket.
void BM_BatteryReaderReadAgainstDaemon(benchmark::State& state) {
    MacDaemonOnThread mac;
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
    MacDaemonOnThread mac;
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
    MacDaemonOnThread mac;
    auto transport = mac.transport();
    const OrderedJson hello = {{"op", "hello"}};
    for (auto _ : state) benchmark::DoNotOptimize(transport->call(hello));
}
BENCHMARK(BM_DaemonRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SMCReadAgainstDaemon(benchmark::State& state) {
    MacDaemonOnThread mac;
    platform::mac::MacHardwareInstallation hardware(std::string(smc::kSMCServiceClass),
                                                    mac.transport());
    smc::SMCConnection connection;
    for (auto _ : state) benchmark::DoNotOptimize(connection.read("B0AV"));
}
BENCHMARK(BM_SMCReadAgainstDaemon)->Unit(benchmark::kMicrosecond);
}  // namespace

namespace {

// Counts the exchanges with the Mac and, while asked to, keeps the sizes of what went each way
// (measuring them means encoding each message once more, which a timed snapshot must not pay).
class RecordingTransport final : public platform::mac::Transport {
  public:
    explicit RecordingTransport(std::shared_ptr<platform::mac::Transport> inner)
        : inner_(std::move(inner)) {}

    OrderedJson call(const OrderedJson& request) override {
        OrderedJson reply = inner_->call(request);
        if (sizing_) {
            note(request.dump().size(), reply.dump().size());
        } else {
            note(0, 0);
        }
        return reply;
    }
    std::string callBinary(std::string_view payload) override {
        std::string reply = inner_->callBinary(payload);
        note(payload.size(), reply.size());
        return reply;
    }
    std::unique_ptr<platform::mac::Subscription> subscribe(
        std::vector<std::string> names, bool powerSources,
        std::function<void(const platform::mac::Event&)> handler) override {
        return inner_->subscribe(std::move(names), powerSources, std::move(handler));
    }

    void keepSizes(bool keep) { sizing_ = keep; }

    std::vector<std::pair<std::size_t, std::size_t>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(exchanges_, {});
    }

  private:
    void note(std::size_t out, std::size_t in) {
        std::lock_guard lock(mutex_);
        exchanges_.emplace_back(out, in);
    }

    std::shared_ptr<platform::mac::Transport> inner_;
    std::atomic<bool> sizing_{true};
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, std::size_t>> exchanges_;
};

// The same frames over a plain Unix socket: each request frame answered by a frame of the size
// the Mac answered, nothing else done.
class BareReplay {
  public:
    explicit BareReplay(std::vector<std::pair<std::size_t, std::size_t>> exchanges)
        : exchanges_(std::move(exchanges)) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        near_ = fds[0];
        far_ = fds[1];
        thread_ = std::thread([this] {
            std::string frame;
            for (;;) {
                for (const auto& [out, in] : exchanges_) {
                    if (!bench::readBareFrame(far_, frame)) return;
                    bench::writeBareFrame(far_, std::string(in, 'r'));
                }
            }
        });
    }
    ~BareReplay() {
        ::shutdown(near_, SHUT_RDWR);
        thread_.join();
        ::close(near_);
        ::close(far_);
    }
    void replay() {
        std::string answer;
        for (const auto& [out, in] : exchanges_) {
            bench::writeBareFrame(near_, std::string(out, 'q'));
            bench::readBareFrame(near_, answer);
        }
    }

  private:
    std::vector<std::pair<std::size_t, std::size_t>> exchanges_;
    int near_ = -1;
    int far_ = -1;
    std::thread thread_;
};

// Holds every thread of this process on the caller's CPU while it lives. With the daemon, the
// client and the bare echo taking turns on one CPU, the figures compare the work each side does;
// left free, they also measure where the scheduler happens to place the threads that wake each
// other (on this kind of machine an exchange can cost twice as much on two CPUs as on one).
class PinnedToOneCpu {
  public:
    PinnedToOneCpu() {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const pid_t tid = std::stoi(task.path().filename().string());
            cpu_set_t before;
            if (::sched_getaffinity(tid, sizeof before, &before) == 0 &&
                ::sched_setaffinity(tid, sizeof one, &one) == 0)
                saved_.emplace_back(tid, before);
        }
    }
    ~PinnedToOneCpu() {
        for (auto& [tid, before] : saved_) ::sched_setaffinity(tid, sizeof before, &before);
    }
    PinnedToOneCpu(const PinnedToOneCpu&) = delete;
    PinnedToOneCpu& operator=(const PinnedToOneCpu&) = delete;

  private:
    std::vector<std::pair<pid_t, cpu_set_t>> saved_;
};

// One snapshot against the daemon next to the same frames replayed over a bare socket in the
// same run: how many exchanges a snapshot takes, and what each costs above its floor. With the
// first argument 0 the Mac's time stands still and the socket's path is given; with 1 the Mac runs
// at 60 times real speed (as `make run` starts it) and the path is found from the Mac's root, as
// the application and the helper find it. With a second argument of 1 every thread runs on one CPU.
void BM_SnapshotAgainstBareFrames(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const bool asRun = state.range(0) == 1;
    MacDaemonOnThread mac({.speed = asRun ? std::optional<double>(60.0) : std::nullopt});
    if (asRun) platform::setMacRoot(mac.root());
    auto recording = std::make_shared<RecordingTransport>(
        asRun ? std::make_shared<platform::mac::SocketTransport>() : mac.transport());
    platform::mac::MacHardwareInstallation hardware(std::string(smc::kSMCServiceClass), recording);
    platform::iokit::MacRegistry registry(recording);
    platform::iokit::MacPowerSources powerSources(recording);
    core::BatteryReaderServices services;
    services.registry = &registry;
    services.powerSources = &powerSources;
    services.now = [] { return std::chrono::system_clock::now(); };
    services.chip = smc::MacChip::appleSilicon;
    core::IOKitBatteryReader reader(std::make_shared<smc::SMCConnection>(), false, services);
    reader.read();  // whatever is learnt once per connection is learnt here
    recording->take();
    reader.read();
    BareReplay bare(recording->take());
    recording->keepSizes(false);
    std::vector<double> snapshot, floor;
    auto micros = [](Clock::time_point from) {
        return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
    };
    std::size_t perSnapshot = 0;
    std::optional<PinnedToOneCpu> pinned;
    if (state.range(1) == 1) pinned.emplace();
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            auto start = Clock::now();
            benchmark::DoNotOptimize(reader.read());
            snapshot.push_back(micros(start));
            perSnapshot = recording->take().size();
            start = Clock::now();
            bare.replay();
            floor.push_back(micros(start));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["exchanges"] = double(perSnapshot);
    state.counters["snapshot_us"] = median(snapshot);
    state.counters["bare_us"] = median(floor);
    state.counters["ratio_per_exchange"] = median(snapshot) / median(floor);
    state.counters["load1"] = bench::loadAverage();
    if (asRun) platform::setMacRoot(std::nullopt);
}
BENCHMARK(BM_SnapshotAgainstBareFrames)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
