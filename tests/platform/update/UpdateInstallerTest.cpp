/*
 * Runs installArchive on real files in a temporary folder: a bundle of 1.3.5 is laid out, an
 * archive is written to its staging folder, and the installer either swaps the bundle or refuses
 * with a sentence. A refusal may come from the archive's length or signature, or, once those hold,
 * from what the archive contains. In both outcomes the staging folder must be gone, and after a
 * refusal the old executable must still be in place.
 */
#include <gtest/gtest.h>

#include "platform/update/UpdateError.hpp"
#include "platform/update/UpdateInstaller.hpp"
#include "support/SignedRelease.hpp"

namespace tw::platform::update {
namespace {

namespace fs = std::filesystem;
using testing::readText;

// A Mac's Applications folder with version 1.3.5 installed, and a signed 2.0 downloaded into
// the staging folder as the updater leaves it.
class UpdateInstallerTest : public ::testing::Test {
  protected:
    UpdateInstallerTest() : bundle(testing::makeInstalledBundle(temp.path(), "1.3.5")) {}

    // The folder is created on each call because an install, successful or refused, removes it;
    // the loops below rely on this to stage one case after another.
    fs::path download(const std::vector<std::uint8_t>& bytes) {
        fs::path file = stagingFolderFor(bundle) / "archive.tar";
        fs::create_directories(file.parent_path());
        crypto::writeFileAtomically(file, bytes, fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }

    // Length and signature describe the bytes given here, not those in the staging folder. Passing
    // different bytes to download() is how a test makes an archive that fails its check.
    UpdateItem itemFor(const std::vector<std::uint8_t>& signedBytes) {
        UpdateItem item;
        item.version = item.displayVersion = "2.0";
        item.archiveLength = signedBytes.size();
        item.archiveSignature = crypto::sign(signedBytes, release.keys.secretKey);
        return item;
    }

    // An empty result means the install went through, since a refusal returns its sentence.
    std::string install(const fs::path& archive, const UpdateItem& item) {
        try {
            installArchive(archive, item, release.keys.publicKey, bundle);
        } catch (const UpdateError& error) {
            return error.what();
        }
        return "";
    }

    // Must stay declared before bundle: members are initialised in order of declaration, and
    // bundle is built inside temp.path().
    testing::TempDir temp;
    testing::SignedRelease release;
    fs::path bundle;
};

TEST_F(UpdateInstallerTest, PutsTheSignedReleaseInPlaceOfTheInstalledBundle) {
    auto archive = release.archive("2.0");

    EXPECT_EQ(install(download(archive), itemFor(archive)), "");

    EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 2.0");
    EXPECT_NE(readText(bundle / "Contents/Info.plist").find("<string>2.0</string>"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(stagingFolderFor(bundle)));
    // The bundle is the one entry left beside itself, so neither a staging folder nor a set-aside
    // copy of the old version remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST_F(UpdateInstallerTest, DeletesAnArchiveThatFailsItsCheckAndLeavesTheBundleAlone) {
    auto archive = release.archive("2.0");
    auto tampered = archive;
    // One flipped bit leaves the length as announced, so the signature alone has to catch it.
    tampered[tampered.size() / 3] ^= 1;
    auto longer = archive;
    longer.push_back(0);
    testing::SignedRelease stranger;
    auto foreign = itemFor(archive);
    // Here bytes and length are right and the signature is well formed, but it was made with a key
    // the installer is not given.
    foreign.archiveSignature = crypto::sign(archive, stranger.keys.secretKey);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        UpdateItem item;
    };
    const Case cases[] = {
        {"changed after signing", tampered, itemFor(archive)},
        {"longer than announced", longer, itemFor(archive)},
        {"signed by another key", archive, foreign},
    };
    for (const auto& c : cases) {
        // One bundle serves all the cases, since a refused install must leave it as it was.
        fs::path file = download(c.bytes);
        EXPECT_EQ(install(file, c.item),
                  "The downloaded update does not match its signature and was deleted.")
            << c.what;
        EXPECT_FALSE(fs::exists(file)) << c.what;
        EXPECT_FALSE(fs::exists(stagingFolderFor(bundle))) << c.what;
        EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 1.3.5") << c.what;
    }
}

TEST_F(UpdateInstallerTest, RefusesASignedArchiveThatHoldsNoBundleOfThisApplication) {
    testing::TarWriter other;
    // The identifier is the right one but the folder's name is not, the reverse of the foreign
    // archive below.
    other.file("Other.app/Contents/Info.plist", testing::bundleInfo("app.tidewarden.macos", "2"));
    auto foreign = release.archive("2.0", "org.example.other");
    auto hostile = [] {
        testing::TarWriter t;
        t.file("../escape", "x");
        return t.finish();
    }();

    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string sentence;
    };
    const Case cases[] = {
        {other.finish(), "The update archive holds no Tidewarden.app."},
        {foreign,
         "The update archive holds an application of another identifier (org.example.other)."},
        {hostile, "The update archive's entry \"../escape\" leads out of the archive's folder."},
    };
    for (const auto& c : cases) {
        // Each archive is signed with the release's own key, so it passes the signature check and
        // is refused for its contents alone.
        EXPECT_EQ(install(download(c.bytes), itemFor(c.bytes)), c.sentence);
        EXPECT_FALSE(fs::exists(stagingFolderFor(bundle)));
        EXPECT_FALSE(fs::exists(temp.path() / ".Tidewarden.app.update" / "escape"));
        EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 1.3.5");
    }
}

}  // namespace
}  // namespace tw::platform::update
