/*
 * Checks that a RequestRouter gives the same answer through both its entrances: handle, which
 * returns a JSON value, and handleInto, which appends the printed reply to a string the caller
 * already holds. Each test builds a Machine from a profile, puts a router on it and sends requests
 * straight in, with no socket between. Where the whole reply is known, it is compared with one
 * built by okReply or errorReply. Time is manual throughout, because a clock running between two
 * reads could make equal replies differ.
 */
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
             // The name mixes a two-byte UTF-8 letter, quotes, a backslash, a control byte and a
             // tab. The letter may pass through unchanged while the others need JSON escapes, so a
             // writer that copied the name raw would not match dump().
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
        // A class without properties has a reply of its own: registryProperties then gives no
        // value, and the reply says found = false with no properties key at all, rather than an
        // empty one.
        for (auto className : {platform::iokit::kSmartBatteryClass,
                               platform::iokit::kRootDomainClass, std::string_view("IOUnknown")}) {
            SCOPED_TRACE(state.name + ", " + std::string(className));
            OrderedJson expected = okReply();
            auto properties = machine.registryProperties(className);
            expected[clientField::found] = properties.has_value();
            // The keys go in as found, then properties, because OrderedJson keeps insertion order
            // and the text comparison below depends on it.
            if (properties) expected[clientField::properties] = *properties;

            // The string starts non-empty to show that handleInto appends: clearing or overwriting
            // it would lose "before" and fail the comparison.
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
    // The first two rows fail inside the handler that writes text, the third in one that returns a
    // value, and the last two before a handler is chosen, so refusals from different depths of the
    // router have to end in the same form.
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
        // Whatever a handler wrote before it failed must be gone, yet the caller's own "[" must
        // stay: the router may cut back only to where the string ended on entry.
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
    // The byte 0xff cannot occur in UTF-8. The handler itself succeeds, since a JSON value can
    // hold such a string, and the failure comes later, when dump() throws while printing it.
    router.add(Channel::client, "broken", [](const OrderedJson&, const RequestContext&) {
        return okReply({{"text", "\xff"}});
    });
    std::string text = "[";
    router.handleInto({{std::string(proto::kOp), "broken"}}, {}, text);
    ASSERT_EQ(text.substr(0, 1), "[");
    // Parsing everything after the "[" also proves that no half-written reply is left before or
    // behind the error, as parse throws on stray text.
    const OrderedJson reply = OrderedJson::parse(text.substr(1));
    EXPECT_EQ(reply.value(std::string(proto::kOk), true), false);
    EXPECT_NE(reply.value(std::string(proto::kError), std::string()), "");
    EXPECT_FALSE(reply.contains("text"));
}

// A value out of range is refused with the range it must lie in, as a person can act on it; the
// Mac is left as it was.
TEST(RequestRouterTest, AValueOutOfRangeIsRefusedWithItsRange) {
    namespace ctl = proto::ctl;
    namespace ctlField = proto::ctlField;
    MachineConfig config;
    config.profile = *findProfile(profiles::appleSilicon);
    config.manualTime = true;
    Machine machine(config);
    RequestRouter router(machine);
    const OrderedJson before = machine.status();
    struct Case {
        OrderedJson request;
        std::string error;
    };
    auto op = [](std::string_view name) { return std::string(name); };
    // The bounds are part of the messages, and so is the value as given: 1e12 has to come back as
    // 1000000000000, not in exponent form. The limit row pairs a valid enabled with a limit of 20,
    // so both fields must be checked before either is applied, or the status would differ
    // afterwards.
    const Case cases[] = {
        {{{std::string(proto::kOp), op(ctl::level)}, {ctlField::percent, 150}},
         "Field \"percent\" must be from 0 to 100, not 150"},
        {{{std::string(proto::kOp), op(ctl::level)}, {ctlField::percent, -0.5}},
         "Field \"percent\" must be from 0 to 100, not -0.5"},
        {{{std::string(proto::kOp), op(ctl::temperature)}, {ctlField::celsius, 130}},
         "Field \"celsius\" must be from -40 to 120, not 130"},
        {{{std::string(proto::kOp), op(ctl::speed)}, {ctlField::factor, 0}},
         "Field \"factor\" must be from 0.001 to 100000, not 0"},
        {{{std::string(proto::kOp), op(ctl::plug)}, {ctlField::watts, 600}},
         "Field \"watts\" must be from 1 to 500, not 600"},
        {{{std::string(proto::kOp), op(ctl::cycles)}, {ctlField::count, -1}},
         "Field \"count\" must be from 0 to 100000, not -1"},
        {{{std::string(proto::kOp), op(ctl::macOSLimit)},
          {ctlField::enabled, true},
          {ctlField::limit, 20}},
         "Field \"limit\" must be from 50 to 100, not 20"},
        {{{std::string(proto::kOp), op(ctl::advance)}, {ctlField::seconds, 1e12}},
         "Field \"seconds\" must be from 0 to 315360000, not 1000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        EXPECT_EQ(router.handle(c.request, {Channel::control}), errorReply(c.error));
    }
    EXPECT_EQ(machine.status(), before);
}

}  // namespace
}  // namespace tw::macsim
