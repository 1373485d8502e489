#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/fs/MacPaths.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/StaticCode.hpp"
#include "support/SignedMac.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform::security {
namespace {

std::filesystem::path signTool() {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / "platform" / "twsign";
}

struct Run {
    int status;
    std::vector<std::string> lines;
};

Run run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{signTool().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    tw::testing::Subprocess child(argv);
    Run r{};
    while (auto line = child.readLine()) r.lines.push_back(*line);
    auto status = child.wait();
    r.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return r;
}

TEST(SignToolTest, CreatesAnIdentitySignsShowsAndVerifies) {
    tw::testing::SignedMac mac;
    const std::string root = mac.root().string();
    auto identity = mac.scratch() / "developer";
    auto file = mac.scratch() / "helper";
    std::ofstream(file) << "some code";

    EXPECT_EQ(run({"--mac-root", root, "identity", "create", "--team", "TWDEV00001", "--out", identity.string()}).status, 0);
    EXPECT_EQ(run({"sign", "--identity", identity.string(), "--identifier", "app.tidewarden.helper", file.string()}).status, 0);

    auto shown = run({"show", file.string()});
    EXPECT_EQ(shown.status, 0);
    auto cdhash = *StaticCode::createWithPath(file).signingInformation().cdhash;
    EXPECT_EQ(shown.lines, (std::vector<std::string>{"Identifier=app.tidewarden.helper", "Signature=developer",
                                                     "TeamIdentifier=TWDEV00001",
                                                     "Authority=Tidewarden Developer (TWDEV00001)",
                                                     "CDHash=" + cdhash}));

    const std::string teamRequirement =
        "identifier \"app.tidewarden.helper\" and anchor apple generic and certificate leaf[subject.OU] = \"TWDEV00001\"";
    EXPECT_EQ(run({"--mac-root", root, "verify", "--requirement", teamRequirement, file.string()}).status, 0);
    EXPECT_EQ(run({"--mac-root", root, "verify", "--requirement", "identifier \"app.tidewarden.macos\"", file.string()})
                  .status,
              1);
    // Without the Mac's trust anchor a developer signature cannot be trusted.
    EXPECT_EQ(run({"--mac-root", (mac.scratch() / "empty-mac").string(), "verify", file.string()}).status, 1);

    EXPECT_EQ(run({"sign", "--adhoc", "--identifier", "app.tidewarden.macos", file.string()}).status, 0);
    auto adhoc = run({"show", file.string()});
    ASSERT_GE(adhoc.lines.size(), 3u);
    EXPECT_EQ(adhoc.lines[1], "Signature=adhoc");
    EXPECT_EQ(adhoc.lines[2], "TeamIdentifier=not set");
}

TEST(SignToolTest, CreatesTheTrustAnchorOnceAndRefusesBadUsage) {
    tw::testing::SignedMac mac;
    auto freshMac = mac.scratch() / "fresh-mac";
    std::filesystem::create_directories(freshMac);
    EXPECT_EQ(run({"--mac-root", freshMac.string(), "anchor", "create"}).status, 0);
    setMacRoot(freshMac);
    auto first = macTrustAnchorKey();
    EXPECT_EQ(run({"--mac-root", freshMac.string(), "anchor", "create"}).status, 0);
    EXPECT_EQ(macTrustAnchorKey(), first);
    EXPECT_EQ(run({"--mac-root", freshMac.string(), "anchor", "create", "--replace"}).status, 0);
    EXPECT_NE(macTrustAnchorKey(), first);
    setMacRoot(mac.root());

    EXPECT_EQ(run({}).status, 64);
    EXPECT_EQ(run({"sign", "--identifier", "x", "file"}).status, 64);
    EXPECT_EQ(run({"verify", "--requirement", "identifier", "file"}).status, 1);
    EXPECT_EQ(run({"frobnicate"}).status, 64);
}

}  // namespace
}  // namespace tw::platform::security
