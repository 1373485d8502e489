/*
 * Takes service handles and connections through their whole life against providers registered
 * inside the test process. A provider is registered under a class name, a lookup yields a service
 * handle, opening that yields a connection, and struct calls on the connection end in the
 * provider's callStructMethod. Echo is that provider, and its fixed answer shows which instance
 * was reached. Service handles are given back with objectRelease and connections with
 * serviceClose; the two are not interchangeable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/iokit/IOKit.hpp"

namespace tw::platform {
namespace {

// A service that answers every call with a fixed result and echoes its input.
class Echo : public iokit::Service {
  public:
    explicit Echo(iokit::ReturnCode answer) : answer_(answer) {}
    iokit::ReturnCode callStructMethod(const iokit::Caller& caller, std::uint32_t selector,
                                       std::span<const std::uint8_t> input,
                                       std::span<std::uint8_t> output,
                                       std::size_t& outputSize) override {
        // The throw comes before anything is recorded, so a failing call leaves lastCaller and
        // lastSelector as the previous call set them.
        if (throws) throw std::runtime_error("provider failure");
        lastCaller = caller;
        lastSelector = selector;
        // The smaller of the two sizes keeps the copy inside both buffers: 4 bytes of input and
        // room for 8 give an output size of 4.
        outputSize = std::min(input.size(), output.size());
        std::memcpy(output.data(), input.data(), outputSize);
        return answer_;
    }
    iokit::ReturnCode answer_;
    iokit::Caller lastCaller;
    std::uint32_t lastSelector = 0;
    bool throws = false;
};

// Looks a class up and opens it, giving the null port when either step fails. The service handle
// is released at once, since the connection works without it. The caller has to close a connection
// it gets.
iokit::Port open(std::string_view className) {
    const iokit::Port service =
        iokit::getMatchingService(iokit::kMainPortDefault, iokit::serviceMatching(className));
    if (service == iokit::kNullPort) return iokit::kNullPort;
    iokit::Port connection = iokit::kNullPort;
    const auto result = iokit::serviceOpen(service, iokit::taskSelf(), 0, &connection);
    EXPECT_EQ(iokit::objectRelease(service), 0);
    return result == 0 ? connection : iokit::kNullPort;
}

TEST(IOKitStandInTest, CallsReachTheRegisteredServiceWithTheCallerAndBothResults) {
    auto echo = std::make_shared<Echo>(0x1234);
    iokit::ServiceRegistration registration("EchoService", echo);
    const iokit::Port connection = open("EchoService");
    ASSERT_NE(connection, iokit::kNullPort);

    const std::uint8_t in[4] = {1, 2, 3, 4};
    std::uint8_t out[8] = {};
    // The size goes in as the room available and comes out as the bytes written. It is 4 after the
    // first call, so it is set to 8 again before the next.
    std::size_t outSize = sizeof(out);
    EXPECT_EQ(iokit::connectCallStructMethod(connection, 2, in, sizeof(in), out, &outSize), 0x1234);
    EXPECT_EQ(outSize, 4u);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(echo->lastSelector, 2u);
    EXPECT_EQ(echo->lastCaller, iokit::currentCaller());

    // An exception from the provider must not reach the caller: it turns into an error code and an
    // output size of 0.
    echo->throws = true;
    outSize = sizeof(out);
    EXPECT_EQ(iokit::connectCallStructMethod(connection, 2, in, sizeof(in), out, &outSize),
              iokit::kReturnError);
    EXPECT_EQ(outSize, 0u);
    EXPECT_EQ(iokit::serviceClose(connection), 0);
}

TEST(IOKitStandInTest, RegistrationLifetimeAndReplacement) {
    EXPECT_EQ(open("EchoService"), iokit::kNullPort);
    auto first = std::make_shared<Echo>(1);
    auto second = std::make_shared<Echo>(2);
    iokit::Port connection = iokit::kNullPort;
    {
        iokit::ServiceRegistration one("EchoService", first);
        connection = open("EchoService");
        {
            // Registering a name again replaces its provider for later lookups, while the
            // connection opened above stays with the first one.
            iokit::ServiceRegistration two("EchoService", second);
            // The replaced provider's late unregister must not remove its successor.
            iokit::unregisterService("EchoService", first.get());
            const iokit::Port newer = open("EchoService");
            std::size_t size = 0;
            EXPECT_EQ(iokit::connectCallStructMethod(newer, 2, nullptr, 0, nullptr, &size), 2);
            iokit::serviceClose(newer);
        }
        // The end of the second registration leaves the name empty. The first provider does not
        // come back, although its registration object is still alive.
        EXPECT_EQ(open("EchoService"), iokit::kNullPort);
    }
    // An open user client keeps the provider it was opened on.
    std::size_t size = 0;
    EXPECT_EQ(iokit::connectCallStructMethod(connection, 2, nullptr, 0, nullptr, &size), 1);
    EXPECT_EQ(iokit::serviceClose(connection), 0);
    // A closed connection is refused, even though the provider it led to still exists.
    EXPECT_EQ(iokit::connectCallStructMethod(connection, 2, nullptr, 0, nullptr, &size),
              iokit::kReturnNotOpen);
}

TEST(IOKitStandInTest, HandlesAreCheckedByKind) {
    iokit::ServiceRegistration registration("EchoService", std::make_shared<Echo>(0));
    const iokit::Port service =
        iokit::getMatchingService(iokit::kMainPortDefault, iokit::serviceMatching("EchoService"));
    iokit::Port connection = 0;
    // The service is valid here, so the refusal comes from the task argument alone.
    EXPECT_EQ(iokit::serviceOpen(service, 0x9999, 0, &connection), iokit::kReturnBadArgument);
    ASSERT_EQ(iokit::serviceOpen(service, iokit::taskSelf(), 0, &connection), 0);
    // The connection is both the wrong kind of handle and the place for the result. The refused
    // open must leave it unchanged, or the serviceClose at the end would fail.
    EXPECT_EQ(iokit::serviceOpen(connection, iokit::taskSelf(), 0, &connection),
              iokit::kReturnBadArgument);
    // Giving a handle back through the wrong function must not use it up: the matching calls at
    // the end still have to return 0.
    EXPECT_EQ(iokit::objectRelease(connection), iokit::kReturnBadArgument);
    EXPECT_EQ(iokit::serviceClose(service), iokit::kReturnBadArgument);
    std::size_t size = 0;
    EXPECT_EQ(iokit::connectCallStructMethod(service, 2, nullptr, 0, nullptr, &size),
              iokit::kReturnNotOpen);
    EXPECT_EQ(iokit::objectRelease(service), 0);
    EXPECT_EQ(iokit::serviceClose(connection), 0);
}

}  // namespace
}  // namespace tw::platform
