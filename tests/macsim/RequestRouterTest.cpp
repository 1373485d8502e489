#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "macsim/Machine.hpp"
#include "macsim/RequestRouter.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "platform/iokit/Registry.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::macsim {
namespace {

namespace proto = platform::mac::protocol;
namespace clientField = proto::clientField;

OrderedJson registryCopy(std::string_view className) {
    return {{std::string(proto::kOp), proto::op::registryCopy},
            {clientField::className, std::string(className)}};
}

struct MachineState {
    std::string name;
    std::string profile;
    std::function<void(Machine&)> set;
};

// The registry's reply is written straight as text; it must be the reply the entry built as a
// value makes, for every kind of Mac and state (unplugged, charging from an adapter whose name
// needs escaping, a full pack, faults that take entries away).
TEST(RequestRouterTest, ARegistryReplyWrittenAsTextIsTheReplyOfTheEntryBuiltAsAValue) {
    const std::vector<MachineState> states = {
        {"unplugged, warm and worn", std::string(profiles::appleSilicon),
         [](Machine& m) {
             m.unplug();
             m.setLevel(37);
             m.setTemperature(41.3);
             m.setCycles(123);
         }},
        {"charging from an adapter with an odd name", std::string(profiles::appleSilicon),
         [](Machine& m) {
             AdapterProfile adapter;
             adapter.name = "Caf\xc3\xa9 \"quoted\" \\ name\x01\t";
             adapter.watts = 140;
             m.plug(adapter);
             m.advance(600);
         }},
        {"an Intel Mac, full", std::string(profiles::intel),
         [](Machine& m) {
             m.setLevel(100);
             m.advance(60);
         }},
        {"lid closed without a clamshell entry", std::string(profiles::appleSiliconLegacy),
         [](Machine& m) {
             m.setLidClosed(true);
             m.faults().noClamshell = true;
         }},
        {"no battery", std::string(profiles::appleSilicon),
         [](Machine& m) { m.faults().noBattery = true; }},
    };
    for (const auto& state : states) {
        MachineConfig config;
        config.profile = *findProfile(state.profile);
        config.manualTime = true;
        Machine machine(config);
        RequestRouter router(machine);
        state.set(machine);
        for (auto className : {platform::iokit::kSmartBatteryClass,
                               platform::iokit::kRootDomainClass, std::string_view("IOUnknown")}) {
            SCOPED_TRACE(state.name + ", " + std::string(className));
            OrderedJson expected = okReply();
            auto properties = machine.registryProperties(className);
            expected[clientField::found] = properties.has_value();
            if (properties) expected[clientField::properties] = *properties;

            std::string text = "before";
            router.handleInto(registryCopy(className), {}, text);
            EXPECT_EQ(text, "before" + expected.dump());
            EXPECT_EQ(router.handle(registryCopy(className), {}), expected);
        }
    }
}

TEST(RequestRouterTest, ARefusedRequestLeavesOnlyItsErrorReplyInTheText) {
    MachineConfig config;
    config.profile = *findProfile(profiles::appleSilicon);
    config.manualTime = true;
    Machine machine(config);
    RequestRouter router(machine);
    struct Case {
        const char* name;
        OrderedJson request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"text handler, field missing",
         {{std::string(proto::kOp), proto::op::registryCopy}},
         "Field \"class\" is missing"},
        {"text handler, field of the wrong type",
         {{std::string(proto::kOp), proto::op::registryCopy}, {clientField::className, 5}},
         "Field \"class\" must be a string"},
        {"value handler, refused",
         {{std::string(proto::kOp), proto::op::objcAlloc}, {clientField::className, "NoSuch"}},
         "No such class"},
        {"unknown operation", {{std::string(proto::kOp), "nothing"}}, "Unknown operation nothing"},
        {"not an object", OrderedJson::array(), "The request must be a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "[";
        router.handleInto(c.request, {}, text);
        EXPECT_EQ(text, "[" + errorReply(c.error).dump());
        EXPECT_EQ(router.handle(c.request, {}), errorReply(c.error));
    }
}

// A reply that cannot be printed (text that is not UTF-8) used to escape the daemon's loop and end
// it; it is answered with an error instead, and nothing of it is sent.
TEST(RequestRouterTest, AReplyThatCannotBePrintedIsAnsweredWithAnError) {
    MachineConfig config;
    config.profile = *findProfile(profiles::appleSilicon);
    config.manualTime = true;
    Machine machine(config);
    RequestRouter router(machine);
    router.add(Channel::client, "broken", [](const OrderedJson&, const RequestContext&) {
        return okReply({{"text", "\xff"}});
    });
    std::string text = "[";
    router.handleInto({{std::string(proto::kOp), "broken"}}, {}, text);
    ASSERT_EQ(text.substr(0, 1), "[");
    const OrderedJson reply = OrderedJson::parse(text.substr(1));
    EXPECT_EQ(reply.value(std::string(proto::kOk), true), false);
    EXPECT_NE(reply.value(std::string(proto::kError), std::string()), "");
    EXPECT_FALSE(reply.contains("text"));
}

}  // namespace
}  // namespace tw::macsim
