/*
 * Checks how the energy modes are read from pmset and the hardware model from sysctl, with
 * scripted answers in place of the real tool and the real settings. Each query turns failure into
 * an empty result, no modes or an empty name, so the tables list failures beside good answers. The
 * process runner is passed in, while the sysctl provider is installed for the query to find.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Tidewarden/model/system/SystemQueries.hpp"
#include "platform/log/Log.hpp"
#include "platform/sysctl/Sysctl.hpp"
#include "platform/testing/FakeProcessRunner.hpp"

namespace tw::model {
namespace {

using platform::process::FakeProcessRunner;
using platform::process::Request;
using platform::process::Result;
using shared::PowerMode;

TEST(ReadPowerModesTest, Table) {
    // The two sections use different keys on purpose: lowpowermode 1 is read as low and powermode
    // 2 as high.
    const std::string listing = "Battery Power:\n lowpowermode 1\nAC Power:\n powermode 2\n";
    Result ok;
    ok.started = true;
    ok.exitedNormally = true;
    ok.terminationStatus = 0;
    ok.output = listing;
    Result broken = ok;
    // The invalid bytes stand between the sections, so the adapter's mode is found only if parsing
    // goes on past them.
    broken.output = "Battery Power:\n powermode 1\n \xff\xfe\nAC Power:\n powermode 0\n";
    Result late = ok;
    // The complete listing stays in the output, which shows that a timeout discards even an answer
    // that could be read.
    late.timedOut = true;
    late.exitedNormally = false;
    Result notStarted;
    notStarted.startError = "No such file or directory";
    Result empty = ok;
    empty.output = "";

    struct Case {
        const char* name;
        Result result;
        std::optional<core::PowerModeSettings> expected;
    };
    const Case cases[] = {
        {"listing", ok, core::PowerModeSettings{PowerMode::low, PowerMode::high}},
        {"invalid bytes are replaced, not fatal", broken,
         core::PowerModeSettings{PowerMode::low, PowerMode::automatic}},
        {"past the limit", late, std::nullopt},
        {"tool missing", notStarted, std::nullopt},
        {"no complete setting", empty, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty if the runner is never called, which the assertion below catches before the
        // request is looked at.
        std::optional<Request> asked;
        FakeProcessRunner runner([&](const Request& r) {
            asked = r;
            return c.result;
        });
        platform::log::Capture log;
        EXPECT_EQ(readPowerModes(runner), c.expected);
        // A late answer is logged as what it leads to: no modes until the next read.
        const bool late = c.result.timedOut;
        EXPECT_EQ(log.contains("power modes cleared until the next read"), late);
        EXPECT_FALSE(log.contains("left as they were"));
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->executable, "/usr/bin/pmset");
        EXPECT_EQ(asked->arguments, (std::vector<std::string>{"-g", "custom"}));
        EXPECT_EQ(asked->timeout, std::chrono::seconds(10));
    }
}

// Answers for hw.model alone, so a query for another name would come back empty.
struct ModelProvider : platform::sysctl::Provider {
    std::optional<std::vector<std::uint8_t>> model;
    std::optional<std::vector<std::uint8_t>> value(std::string_view name) const override {
        return name == "hw.model" ? model : std::nullopt;
    }
};

TEST(HardwareModelTest, NameUpToTheZeroOrEmpty) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> value;
        std::string expected;
    };
    // The explicit lengths keep the zero byte: "Mac14,7" has 7 characters and the zero makes 8.
    // Without a length the view stops before it, which gives the unterminated case. The last bytes
    // expected for the invalid input are U+FFFD in UTF-8.
    const Case cases[] = {
        {"a model", bytes(std::string_view("Mac14,7\0", 8)), "Mac14,7"},
        {"text after the zero is ignored", bytes(std::string_view("Mac\0junk", 8)), "Mac"},
        {"no terminating zero", bytes("Mac14,7"), ""},
        {"invalid bytes replaced", bytes(std::string_view("M\xff\0", 3)), "M\xEF\xBF\xBD"},
        {"unknown setting", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<ModelProvider>();
        provider->model = c.value;
        // Must be in place before hardwareModel() is called, as that takes no provider.
        platform::sysctl::ProviderInstallation installed(provider);
        EXPECT_EQ(hardwareModel(), c.expected);
    }
}

}  // namespace
}  // namespace tw::model
