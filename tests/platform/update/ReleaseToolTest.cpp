/*
 * Runs the release tool as a child process and reads its results back with the library's own feed
 * functions, so the two must agree on formats and signatures. The steps build on each other: `key
 * create` writes the key file and prints the public key, `publish` signs with that file, and the
 * printed key must then verify both the feed and the archive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/update/UpdateFeed.hpp"
#include "support/SignedRelease.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform::update {
namespace {

namespace fs = std::filesystem;

struct Run {
    int status;
    std::vector<std::string> lines;
};

// Standard output is collected line by line before the exit status is taken. A child that does not
// exit normally is reported as -1, which no real exit status can equal.
Run run(const std::vector<std::string>& args) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    std::vector<std::string> argv{
        (fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / "platform" / "twupdate")
            .string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::Subprocess child(argv);
    Run r{};
    while (auto line = child.readLine()) r.lines.push_back(*line);
    auto status = child.wait();
    r.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return r;
}

TEST(ReleaseToolTest, PublishesAFeedTheApplicationAccepts) {
    testing::TempDir dir;
    fs::path key = dir.path() / "release.key";
    auto made = run({"key", "create", "--out", key.string()});
    ASSERT_EQ(made.status, 0);
    // Exactly one line may be printed, since that line as a whole is decoded as the public key.
    ASSERT_EQ(made.lines.size(), 1u);
    auto publicKey = decodePublicKey(made.lines[0]);
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    // The key is never replaced by accident.
    EXPECT_EQ(run({"key", "create", "--out", key.string()}).status, 1);
    // Missing folders above the key are made, for their owner alone.
    const fs::path nested = dir.path() / "secrets" / "tidewarden" / "release.key";
    ASSERT_EQ(run({"key", "create", "--out", nested.string()}).status, 0);
    // Both folders were missing, so this checks that the owner-only mode reaches each level that
    // was made, not just the innermost one.
    for (const auto& folder : {nested.parent_path(), nested.parent_path().parent_path()}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all)
            << folder;
    }
    EXPECT_EQ(fs::status(nested).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);

    testing::SignedRelease release;
    auto archive = release.archive("2.0");
    crypto::writeFileAtomically(dir.path() / "Tidewarden.tar", archive, fs::perms::owner_all);
    fs::path feed = dir.path() / "feed.json";
    ASSERT_EQ(run({"publish", "--key", key.string(), "--version", "2.0", "--url",
                   "https://updates.example.org/Tidewarden-2.0.tar", "--archive",
                   (dir.path() / "Tidewarden.tar").string(), "--notes", "Better.", "--out",
                   feed.string()})
                  .status,
              0);

    // The detached signature is expected beside the feed, under the feed's name plus ".sig".
    // Reading needs the feed bytes, that signature and the public key together.
    auto items = readSignedFeed(crypto::readFile(feed), testing::readText(feed.string() + ".sig"),
                                *publicKey);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].version, "2.0");
    EXPECT_EQ(items[0].archiveUrl, "https://updates.example.org/Tidewarden-2.0.tar");
    EXPECT_EQ(items[0].notes, "Better.");
    // The archive has a signature of its own inside the feed item, so the download can be checked
    // separately from the feed.
    EXPECT_TRUE(crypto::verify(archive, items[0].archiveSignature, *publicKey));

    // "two" is not a usable version number. The command is well formed, so this is a failure with
    // status 1, while the unknown command below is a usage error with 64.
    EXPECT_EQ(run({"publish", "--key", key.string(), "--version", "two", "--url", "u", "--archive",
                   (dir.path() / "Tidewarden.tar").string(), "--out", feed.string()})
                  .status,
              1);
    EXPECT_EQ(run({"frobnicate"}).status, 64);
}

}  // namespace
}  // namespace tw::platform::update
