/*
 * Checks that a by-name settings lookup follows the conventions of the system call: a result of 0
 * or -1, with the reason in `errno`. The lookup fails until a provider is installed, then answers
 * from it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/sysctl/Sysctl.hpp"

namespace tw::platform {
namespace {

class Settings : public sysctl::Provider {
  public:
    std::optional<std::vector<std::uint8_t>> value(std::string_view name) const override {
        // The terminating zero belongs to the value, so its size is 4 and the copied buffer can be
        // read as a C string.
        if (name == "hw.model") return std::vector<std::uint8_t>{'M', 'a', 'c', 0};
        return std::nullopt;
    }
};

TEST(SysctlStandInTest, ReadsLikeTheSystemCall) {
    char buffer[16] = {};
    std::size_t size = sizeof(buffer);
    errno = 0;
    EXPECT_EQ(sysctl::sysctlByName("hw.model", buffer, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT) << "without a simulated Mac no setting exists";

    sysctl::ProviderInstallation installation(std::make_shared<Settings>());
    // A null buffer asks only for the size, so the starting 0 is not treated as too small.
    size = 0;
    EXPECT_EQ(sysctl::sysctlByName("hw.model", nullptr, &size, nullptr, 0), 0);
    EXPECT_EQ(size, 4u);
    size = sizeof(buffer);
    EXPECT_EQ(sysctl::sysctlByName("hw.model", buffer, &size, nullptr, 0), 0);
    EXPECT_STREQ(buffer, "Mac");
    // Two bytes cannot hold the four-byte value, so the call fails with ENOMEM.
    size = 2;
    EXPECT_EQ(sysctl::sysctlByName("hw.model", buffer, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(sysctl::sysctlByName("hw.other", buffer, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    const int one = 1;
    // Passing a new value is an attempt to write, which is refused even for a setting that exists.
    EXPECT_EQ(sysctl::sysctlByName("hw.model", nullptr, nullptr, &one, sizeof(one)), -1);
    EXPECT_EQ(errno, EPERM);
}

}  // namespace
}  // namespace tw::platform
