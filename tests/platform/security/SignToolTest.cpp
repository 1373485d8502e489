/*
 * These tests run the signing tool as a child process and also call the signing library in their
 * own process, so each can confirm what the other did. `run` starts the tool and hands back its
 * exit status and its output lines. The first test takes one file through a developer signature
 * and then an ad hoc one, so its steps depend on their order. The expected statuses are 0 for
 * success, 1 for a refused or failed operation and 64 for a command line the tool cannot use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/fs/MacPaths.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/security/SecurityError.hpp"
#include "platform/security/StaticCode.hpp"
#include "support/SignedMac.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform::security {
namespace {

// The environment variable wins over the compiled-in directory, and an empty value counts as
// unset, so the path never starts from an empty string.
std::filesystem::path signTool() {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) /
           "platform" / "twsign";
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
    // Output is read to its end before the wait, so a child with a lot to print is not left
    // blocked on writing while its parent waits for it to exit.
    auto status = child.wait();
    // Exit statuses lie between 0 and 255, so -1 cannot be mistaken for one: a child killed by a
    // signal fails every status expectation here.
    r.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return r;
}

TEST(SignToolTest, CreatesAnIdentitySignsShowsAndVerifies) {
    tw::testing::SignedMac mac;
    const std::string root = mac.root().string();
    auto identity = mac.scratch() / "developer";
    auto file = mac.scratch() / "helper";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool opens the file.
    std::ofstream(file) << "some code";

    EXPECT_EQ(run({"--mac-root", root, "identity", "create", "--team", "TWDEV00001", "--out",
                   identity.string()})
                  .status,
              0);
    EXPECT_EQ(run({"sign", "--identity", identity.string(), "--identifier", "app.tidewarden.helper",
                   file.string()})
                  .status,
              0);

    auto shown = run({"show", file.string()});
    EXPECT_EQ(shown.status, 0);
    auto cdhash = *StaticCode::createWithPath(file).signingInformation().cdhash;
    // The whole vector is compared, which fixes the order and number of lines as well as their
    // text. The hash comes from the library's reading of the same file, not from a constant.
    EXPECT_EQ(shown.lines, (std::vector<std::string>{
                               "Identifier=app.tidewarden.helper", "Signature=developer",
                               "TeamIdentifier=TWDEV00001",
                               "Authority=Tidewarden Developer (TWDEV00001)", "CDHash=" + cdhash}));

    const std::string teamRequirement =
        "identifier \"app.tidewarden.helper\" and anchor apple generic and certificate "
        "leaf[subject.OU] = \"TWDEV00001\"";
    EXPECT_EQ(
        run({"--mac-root", root, "verify", "--requirement", teamRequirement, file.string()}).status,
        0);
    // Only the requirement differs from the call before, so the status 1 comes from the identifier
    // and not from the signature or the anchor.
    EXPECT_EQ(run({"--mac-root", root, "verify", "--requirement",
                   "identifier \"app.tidewarden.macos\"", file.string()})
                  .status,
              1);
    // Without the Mac's trust anchor a developer signature cannot be trusted.
    EXPECT_EQ(
        run({"--mac-root", (mac.scratch() / "empty-mac").string(), "verify", file.string()}).status,
        1);

    // Signing the same file again must succeed and replace the developer signature, which the next
    // `show` confirms.
    EXPECT_EQ(
        run({"sign", "--adhoc", "--identifier", "app.tidewarden.macos", file.string()}).status, 0);
    auto adhoc = run({"show", file.string()});
    // An assertion, because the two lines below index into the vector.
    ASSERT_GE(adhoc.lines.size(), 3u);
    EXPECT_EQ(adhoc.lines[1], "Signature=adhoc");
    EXPECT_EQ(adhoc.lines[2], "TeamIdentifier=not set");
}

TEST(SignToolTest, CreatesTheTrustAnchorOnceAndRefusesBadUsage) {
    tw::testing::SignedMac mac;
    auto freshMac = mac.scratch() / "fresh-mac";
    std::filesystem::create_directories(freshMac);
    EXPECT_EQ(run({"--mac-root", freshMac.string(), "anchor", "create"}).status, 0);
    // `macTrustAnchorKey` takes no path, so this process must be pointed at the root the child was
    // given before the keys can be compared.
    setMacRoot(freshMac);
    auto first = macTrustAnchorKey();
    // A second `create` still reports success but keeps the existing key; only `--replace` yields
    // a different one.
    EXPECT_EQ(run({"--mac-root", freshMac.string(), "anchor", "create"}).status, 0);
    EXPECT_EQ(macTrustAnchorKey(), first);
    EXPECT_EQ(run({"--mac-root", freshMac.string(), "anchor", "create", "--replace"}).status, 0);
    EXPECT_NE(macTrustAnchorKey(), first);
    // Puts this process back on the fixture's root, which the rest of the test expects.
    setMacRoot(mac.root());

    EXPECT_EQ(run({}).status, 64);
    // Neither `--identity` nor `--adhoc` is given, so the tool cannot tell how to sign.
    EXPECT_EQ(run({"sign", "--identifier", "x", "file"}).status, 64);
    // The command line itself is complete, so the status is 1 rather than 64, although the
    // requirement text stops after its first word.
    EXPECT_EQ(run({"verify", "--requirement", "identifier", "file"}).status, 1);
    EXPECT_EQ(run({"frobnicate"}).status, 64);
}

// Signing replaces the file: whatever is not a regular file is refused before anything is read
// or written, and a link is never replaced by a signed copy of its target.
TEST(SignToolTest, SignsOnlyRegularFilesAndNeverReplacesALink) {
    tw::testing::SignedMac mac;
    auto code = mac.scratch() / "code";
    std::ofstream(code) << "some code";
    auto link = mac.scratch() / "link";
    std::filesystem::create_symlink(code, link);
    auto fifo = mac.scratch() / "fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, so a check made only
    // after opening could hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        std::string why;
    };
    std::vector<Case> cases = {
        {fifo, "it is not a regular file"},
        {mac.scratch(), "it is not a regular file"},
        {link, "it is a symbolic link, not a regular file"},
    };
    // A device of our own: were the refusal ever lost, a test run as root must not replace this
    // machine's /dev/null.
    auto device = mac.scratch() / "null";
    // Making a device node usually needs privileges; where it fails, the case is left out and the
    // rest still runs.
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        cases.push_back({device, "it is not a regular file"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        try {
            signFile(c.path, "app.tidewarden.helper", nullptr);
            ADD_FAILURE() << "signed";
        } catch (const SecurityError& e) {
            // The full message is compared, so a failure for some other reason, such as a read
            // error, does not pass as the refusal.
            EXPECT_EQ(std::string(e.what()), "Couldn't sign " + c.path.string() + ": " + c.why);
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // "some code" is 9 bytes long; a different size would mean the link's target had been signed
    // through the link.
    EXPECT_EQ(std::filesystem::file_size(code), 9u);
    if (std::filesystem::exists(device)) {
        EXPECT_TRUE(std::filesystem::is_character_file(device));
    }
    EXPECT_EQ(run({"sign", "--adhoc", "--identifier", "x", link.string()}).status, 1);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace tw::platform::security
