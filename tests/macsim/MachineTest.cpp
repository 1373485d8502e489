#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "macsim/Machine.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "smc/FourCC.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::macsim {
namespace {

using namespace std::chrono_literals;
using RealTime = std::chrono::steady_clock::time_point;

// Two machines on one hand-moved real clock at a high speed: `machine` answers readings as the
// daemon does, `reference` is brought up to date by hand at each moment that matters, so any
// time the first one loses or integrates under the wrong demands shows as a different battery.
class MachineTimeTest : public ::testing::Test {
  protected:
    static constexpr double kSpeed = 6000;  // a millisecond of real time is six seconds

    MachineTimeTest() {
        machine.setSpeed(kSpeed);
        reference.setSpeed(kSpeed);
    }

    void pass(std::chrono::microseconds real) { realNow += real; }

    static MachineConfig config() {
        MachineConfig c;
        c.profile = *findProfile(profiles::appleSilicon);
        return c;
    }

    // The SMC write that pauses charging on this Mac.
    std::uint32_t inhibitCharging(Machine& m) {
        smc::SMCRecord request;
        request.key = smc::FourCC("CHTE").raw;
        request.command = std::uint8_t(smc::SMCCommand::writeKey);
        request.keyDataSize = 4;
        request.bytes[0] = 1;
        std::uint8_t in[sizeof request], out[sizeof request];
        std::memcpy(in, &request, sizeof request);
        std::uint32_t code = m.smcCall(in, out, m.rootUid());
        smc::SMCRecord answer;
        std::memcpy(&answer, out, sizeof answer);
        EXPECT_EQ(answer.result, 0);
        return code;
    }

    double charge(Machine& m) {
        m.update();
        return m.battery().currentCapacitymAh;
    }

    RealTime realNow = std::chrono::steady_clock::now();
    SimClock::RealClock clock = [this] { return realNow; };
    Machine machine{config(), clock};
    Machine reference{config(), clock};
};

TEST_F(MachineTimeTest, ReadingsCloserThanAMillisecondShareOneIntegrationStep) {
    machine.setLevel(50);
    machine.plug();
    const double before = machine.battery().currentCapacitymAh;
    pass(400us);
    machine.registryProperties("AppleSmartBattery");
    EXPECT_EQ(machine.battery().currentCapacitymAh, before);
    pass(700us);  // 1.1 ms since the last step
    machine.registryProperties("AppleSmartBattery");
    EXPECT_GT(machine.battery().currentCapacitymAh, before) << "a charging battery gained nothing";
}

// Readings may lag, but no time is dropped and none is integrated under the wrong demands: a
// burst of readings, a write right after one, and an advance of the clock all end where a
// machine brought up to date at every moment ends.
TEST_F(MachineTimeTest, EveryMomentOfTimeIsIntegratedUnderTheDemandsThatHeldThen) {
    for (Machine* m : {&machine, &reference}) {
        m->setLevel(40);
        m->plug();
    }
    for (int i = 0; i < 20; ++i) {
        pass(300us);
        machine.registryProperties("AppleSmartBattery");
        machine.powerSourceDescriptions();
    }
    EXPECT_NEAR(charge(machine), charge(reference), 1e-6);

    // The write comes 0.3 ms after a reading that integrated: the 1.8 s before it still charged.
    pass(1500us);
    machine.battery();
    reference.update();
    pass(300us);
    inhibitCharging(machine);
    reference.update();
    inhibitCharging(reference);
    pass(2ms);
    EXPECT_NEAR(charge(machine), charge(reference), 1e-6);

    // An advance shows at once, however recent the last step.
    machine.setManualTime();
    reference.setManualTime();
    machine.battery();
    machine.advance(600);
    reference.advance(600);
    EXPECT_NEAR(machine.battery().currentCapacitymAh, reference.battery().currentCapacitymAh, 1e-6);
}

}  // namespace
}  // namespace tw::macsim
