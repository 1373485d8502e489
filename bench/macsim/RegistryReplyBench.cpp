#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "macsim/Machine.hpp"
#include "macsim/RequestRouter.hpp"
#include "platform/iokit/Registry.hpp"
#include "platform/json/BoundedJson.hpp"
#include "platform/mac/Protocol.hpp"

// The parts of the battery's registry exchange that are the daemon's and the client's own work
// (the snapshot's surplus over bare frames): the reply as the daemon writes it, the same entry
// built as a value, and the client's parse of the reply next to the bare lexing of its text.
namespace {

using namespace tw;
namespace proto = platform::mac::protocol;

macsim::MachineConfig standingStill() {
    macsim::MachineConfig config;
    config.profile = *macsim::findProfile(macsim::profiles::appleSilicon);
    config.manualTime = true;
    return config;
}

OrderedJson batteryRequest() {
    return {{std::string(proto::kOp), proto::op::registryCopy},
            {proto::clientField::className, std::string(platform::iokit::kSmartBatteryClass)}};
}

void BM_BatteryReplyAsText(benchmark::State& state) {
    macsim::Machine machine(standingStill());
    macsim::RequestRouter router(machine);
    const OrderedJson request = batteryRequest();
    std::string out;
    for (auto _ : state) {
        out.clear();
        router.handleInto(request, {}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_BatteryReplyAsText);

void BM_BatteryEntryAsValue(benchmark::State& state) {
    macsim::Machine machine(standingStill());
    for (auto _ : state)
        benchmark::DoNotOptimize(machine.registryProperties(platform::iokit::kSmartBatteryClass));
}
BENCHMARK(BM_BatteryEntryAsValue);

std::string batteryReplyText() {
    macsim::Machine machine(standingStill());
    macsim::RequestRouter router(machine);
    std::string text;
    router.handleInto(batteryRequest(), {}, text);
    return text;
}

void BM_ParseBatteryReply(benchmark::State& state) {
    const std::string text = batteryReplyText();
    for (auto _ : state) benchmark::DoNotOptimize(platform::json::parseBounded(text));
}
BENCHMARK(BM_ParseBatteryReply);

// The floor of any parse into a value: the same text read without building anything.
void BM_LexBatteryReply(benchmark::State& state) {
    const std::string text = batteryReplyText();
    for (auto _ : state) benchmark::DoNotOptimize(platform::json::nestsDeeperThan(text));
}
BENCHMARK(BM_LexBatteryReply);

}  // namespace
