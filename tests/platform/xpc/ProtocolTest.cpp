#include <gtest/gtest.h>

#include "platform/Error.hpp"
#include "platform/xpc/Protocol.hpp"
#include "shared/HelperProtocol.hpp"

namespace tw::platform::xpc {
namespace {

using shared::TidewardenHelperProtocol;

TEST(ProtocolTest, TheHelperInterfaceListsItsMethodsInDeclaredOrderWithTheirTypes) {
    struct Expected {
        std::string selector;
        std::vector<Kind> arguments;
        Kind reply;
    };
    const std::vector<Expected> expected = {
        {"versionWithReply:", {}, Kind::string},
        {"setChargingInhibited:reply:", {Kind::boolean}, Kind::optionalString},
        {"setAdapterDisabled:reply:", {Kind::boolean}, Kind::optionalString},
        {"setMagSafeLED:reply:", {Kind::uint8}, Kind::optionalString},
        {"setFirmwareChargeLimit:reply:", {Kind::uint8}, Kind::optionalString},
        {"setSleepDisabled:reply:", {Kind::boolean}, Kind::optionalString},
        {"setPowerMode:scope:reply:", {Kind::int64, Kind::string}, Kind::optionalString},
        {"setKeepLimitOnDisconnect:reply:", {Kind::boolean}, Kind::optionalString},
        {"heartbeatWithReply:", {}, Kind::optionalString},
        {"resetToSafeStateWithReply:", {}, Kind::optionalString},
        {"updateFromPath:reply:", {Kind::string}, Kind::optionalString},
    };
    const auto& interface = TidewardenHelperProtocol::xpcInterface();
    EXPECT_EQ(interface.name, "TidewardenHelperProtocol");
    ASSERT_EQ(interface.methods.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(interface.methods[i].selector, expected[i].selector);
        EXPECT_EQ(interface.methods[i].arguments, expected[i].arguments) << expected[i].selector;
        EXPECT_EQ(interface.methods[i].reply, expected[i].reply) << expected[i].selector;
        EXPECT_EQ(interface.find(expected[i].selector), &interface.methods[i]);
    }
    EXPECT_EQ(interface.find("setPowerMode:reply:"), nullptr);
}

// A proxy turns each call into the selector and values the one declaration gives, and a reply
// into the declared type; the dispatcher does the reverse on the exported object.
class LoopbackChannel : public Channel {
  public:
    std::vector<std::pair<std::string, std::vector<Value>>> sent;
    Object* target = nullptr;

    void send(const std::string& selector, std::vector<Value> arguments,
              std::function<void(Value)> onReply) override {
        sent.emplace_back(selector, arguments);
        const auto* method = TidewardenHelperProtocol::xpcInterface().find(selector);
        method->invoke(*target, std::move(arguments), std::move(onReply));
    }
};

class Recorder : public TidewardenHelperProtocol {
  public:
    std::string last;
    void versionWithReply(Reply<std::string> r) override { r("9.9.9"); }
    void setChargingInhibited(bool v, Reply<std::optional<std::string>> r) override {
        note("inhibit", v, r);
    }
    void setAdapterDisabled(bool v, Reply<std::optional<std::string>> r) override {
        note("adapter", v, r);
    }
    void setMagSafeLED(std::uint8_t v, Reply<std::optional<std::string>> r) override {
        note("led", v, r);
    }
    void setFirmwareChargeLimit(std::uint8_t v, Reply<std::optional<std::string>> r) override {
        last = "limit " + std::to_string(v);
        r("Limit must be 20–100");
    }
    void setSleepDisabled(bool v, Reply<std::optional<std::string>> r) override {
        note("sleep", v, r);
    }
    void setPowerMode(std::int64_t m, std::string s, Reply<std::optional<std::string>> r) override {
        last = "powermode " + std::to_string(m) + " " + s;
        r(std::nullopt);
    }
    void setKeepLimitOnDisconnect(bool v, Reply<std::optional<std::string>> r) override {
        note("keep", v, r);
    }
    void heartbeatWithReply(Reply<std::optional<std::string>> r) override {
        note("heartbeat", 0, r);
    }
    void resetToSafeStateWithReply(Reply<std::optional<std::string>> r) override {
        note("reset", 0, r);
    }
    void updateFromPath(std::string p, Reply<std::optional<std::string>> r) override {
        last = "update " + p;
        r(std::nullopt);
    }

  private:
    void note(const std::string& what, int v, const Reply<std::optional<std::string>>& r) {
        last = what + " " + std::to_string(v);
        r(std::nullopt);
    }
};

TEST(ProtocolTest, ProxyAndDispatcherMeetInTheMiddle) {
    auto channel = std::make_shared<LoopbackChannel>();
    Recorder recorder;
    channel->target = &recorder;
    auto object = TidewardenHelperProtocol::xpcInterface().makeProxy(channel);
    auto proxy = std::dynamic_pointer_cast<TidewardenHelperProtocol>(object);
    ASSERT_NE(proxy, nullptr);

    std::string version;
    proxy->versionWithReply([&](std::string v) { version = v; });
    EXPECT_EQ(version, "9.9.9");

    std::optional<std::string> answer = "unset";
    proxy->setPowerMode(-3, "-c", [&](std::optional<std::string> r) { answer = r; });
    EXPECT_EQ(recorder.last, "powermode -3 -c");
    EXPECT_EQ(answer, std::nullopt);
    ASSERT_EQ(channel->sent.back().first, "setPowerMode:scope:reply:");
    EXPECT_EQ(channel->sent.back().second,
              (std::vector<Value>{std::int64_t{-3}, std::string("-c")}));

    proxy->setFirmwareChargeLimit(255, [&](std::optional<std::string> r) { answer = r; });
    EXPECT_EQ(recorder.last, "limit 255");
    EXPECT_EQ(answer, "Limit must be 20–100");
    EXPECT_EQ(channel->sent.back().second, (std::vector<Value>{std::uint8_t{255}}));

    proxy->updateFromPath("/Applications/Tidewarden.app",
                          [&](std::optional<std::string> r) { answer = r; });
    EXPECT_EQ(recorder.last, "update /Applications/Tidewarden.app");

    EXPECT_TRUE(TidewardenHelperProtocol::xpcInterface().isAdoptedBy(recorder));
    EXPECT_FALSE(TidewardenHelperProtocol::xpcInterface().isAdoptedBy(Object()));
}

#define TW_TEST_MISSPELT_METHODS(M) M(doThing, "doOtherThing:", std::string)
TW_XPC_PROTOCOL(MisspeltProtocol, TW_TEST_MISSPELT_METHODS)
#define TW_TEST_ARITY_METHODS(M) M(doThing, "doThing:", std::string, bool)
TW_XPC_PROTOCOL(ArityProtocol, TW_TEST_ARITY_METHODS)
#define TW_TEST_TWICE_METHODS(M) \
    M(set, "setThing:", std::string) M(setThing, "setThing:", std::string)
TW_XPC_PROTOCOL(TwiceProtocol, TW_TEST_TWICE_METHODS)

TEST(ProtocolTest, ASlipInADeclarationShowsAtFirstUse) {
    EXPECT_THROW(MisspeltProtocol::xpcInterface(), Error);
    EXPECT_THROW(ArityProtocol::xpcInterface(), Error);
    EXPECT_THROW(TwiceProtocol::xpcInterface(), Error);
}

}  // namespace
}  // namespace tw::platform::xpc
