#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "macsim/InProcessMac.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/notify/Notify.hpp"

namespace tw::macsim {
namespace {

namespace notifyName = platform::mac::protocol::notifyName;

// Programs on the Mac hear of Low Power Mode when the mode in use changes: a pmset change of the
// source the Mac runs on, or a change of source whose setting differs. A change of the other
// source's setting, or setting what is already set, says nothing.
TEST(MacNotificationsTest, LowPowerModeIsAnnouncedWhenTheModeInUseChanges) {
    auto mac = InProcessMac::create("apple-silicon", 0);
    mac->withMachine([](Machine& m) { m.plug(); });
    platform::notify::MacNotifyCenter notify(mac->transport());
    std::atomic<int> heard = 0;
    auto registration =
        notify.registerHandler(std::string(notifyName::lowPowerMode), [&] { ++heard; });
    ASSERT_EQ(registration.status, platform::notify::statusOK);
    auto tools = mac->toolRunner();
    auto pmset = [&](std::vector<std::string> arguments) {
        auto run = tools->run({"/usr/bin/pmset", std::move(arguments)});
        ASSERT_TRUE(run.started);
        ASSERT_EQ(run.terminationStatus, 0) << run.output;
    };

    struct Step {
        const char* what;
        std::function<void()> act;
        int heardAfter;
    };
    const std::vector<Step> steps = {
        {"battery setting while plugged in",
         [&] {
             pmset({"-b", "lowpowermode", "1"});
         },
         0},
        {"unplugged onto that setting", [&] { mac->withMachine([](Machine& m) { m.unplug(); }); },
         1},
        {"charger setting while on battery",
         [&] {
             pmset({"-c", "lowpowermode", "1"});
         },
         1},
        {"plugged in, same mode", [&] { mac->withMachine([](Machine& m) { m.plug(); }); }, 1},
        {"off everywhere",
         [&] {
             pmset({"-a", "lowpowermode", "0"});
         },
         2},
        {"off again",
         [&] {
             pmset({"-a", "lowpowermode", "0"});
         },
         2},
        {"the energy mode that is Low Power",
         [&] {
             pmset({"-c", "powermode", "1"});
         },
         3},
    };
    for (const auto& step : steps) {
        step.act();
        mac->deliverEvents();
        EXPECT_EQ(heard, step.heardAfter) << step.what;
    }
    notify.cancel(registration.token);
}

// The user's screen locking and unlocking, asked for on the control socket, is announced once
// per change under the names the Mac's programs listen for.
TEST(MacNotificationsTest, TheScreenLockIsAnnouncedOncePerChange) {
    auto mac = InProcessMac::create("apple-silicon", 0);
    platform::notify::MacNotifyCenter notify(mac->transport());
    std::vector<std::string> heard;
    std::mutex mutex;
    std::vector<int> tokens;
    for (std::string_view name : {notifyName::screenIsLocked, notifyName::screenIsUnlocked}) {
        auto registration = notify.registerHandler(std::string(name), [&, name] {
            std::lock_guard lock(mutex);
            heard.emplace_back(name);
        });
        ASSERT_EQ(registration.status, platform::notify::statusOK);
        tokens.push_back(registration.token);
    }
    const std::string locked(notifyName::screenIsLocked);
    const std::string unlocked(notifyName::screenIsUnlocked);
    struct Step {
        bool lock;
        std::vector<std::string> heardAfter;
    };
    const std::vector<Step> steps = {
        {false, {}},  // already unlocked
        {true, {locked}},
        {true, {locked}},
        {false, {locked, unlocked}},
    };
    for (const auto& step : steps) {
        // As `macsim ctl screen locked|unlocked` asks for it.
        auto reply = mac->control({{"op", "screen"}, {"locked", step.lock}});
        mac->deliverEvents();
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, step.heardAfter);
        EXPECT_EQ(reply["status"]["screenLocked"], step.lock) << reply.dump();
    }
    for (int token : tokens) notify.cancel(token);
}

}  // namespace
}  // namespace tw::macsim
