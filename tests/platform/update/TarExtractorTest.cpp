/*
 * Builds small tar archives in memory, unpacks them into a staging folder and checks the files
 * made or the exact error sentence. The fixture keeps a file named "outside" next to that folder,
 * and the refusal cases read it after each attempt to show that nothing escaped. Together the
 * tests cover a well-formed archive, entries that must be refused one by one, and archives with
 * broken structure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/update/TarExtractor.hpp"
#include "platform/update/UpdateError.hpp"
#include "support/SignedRelease.hpp"
#include "support/TarWriter.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::update {
namespace {

namespace fs = std::filesystem;
using testing::TarWriter;
using testing::TempDir;

class TarExtractorTest : public ::testing::Test {
  protected:
    // `extractTar` is given a folder that already exists. The sentinel file lies one level above
    // it, exactly where an entry named "../outside" would land.
    TarExtractorTest() {
        fs::create_directories(into());
        testing::writeFile(temp.path() / "outside", "untouched");
    }
    fs::path into() const { return temp.path() / "staging"; }
    std::string outside() const { return testing::readText(temp.path() / "outside"); }

    TempDir temp;
};

TEST_F(TarExtractorTest, UnpacksFoldersFilesAndInnerLinksKeepingOnlySafeModes) {
    TarWriter tar;
    tar.folder("App.app/Contents/");
    tar.file("App.app/Contents/MacOS/App", "binary", 04755);  // set-uid must not travel
    tar.file("App.app/Contents/Info.plist", "info", 0666);    // nor write access for others
    tar.symlink("App.app/Contents/Current", "MacOS/App");
    // Seen from `Contents/Frameworks`, this climbs to `Contents` and goes down to `MacOS/App`, so
    // it stays inside. Leading ".." parts are allowed as long as they do not leave the folder.
    // `Frameworks` has no entry of its own and must be made on the way.
    tar.symlink("App.app/Contents/Frameworks/App", "../MacOS/./App");
    // The path is 60 + 1 + 60 + 1 + 9 = 131 characters, more than the 100 bytes of a tar header's
    // name field, so the reader has to put it together from more than that field.
    tar.file(std::string(60, 'a') + "/" + std::string(60, 'b') + "/long-name", "long");

    extractTar(tar.finish(), into());

    EXPECT_EQ(testing::readText(into() / "App.app/Contents/MacOS/App"), "binary");
    // 04755 loses its set-uid bit and becomes 0755; below, 0666 loses write access for group and
    // others and becomes 0644.
    EXPECT_EQ(fs::status(into() / "App.app/Contents/MacOS/App").permissions() & fs::perms::mask,
              static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(into() / "App.app/Contents/Info.plist").permissions() & fs::perms::mask,
              static_cast<fs::perms>(0644));
    // The link's text is kept as written, not resolved to a full path.
    EXPECT_EQ(fs::read_symlink(into() / "App.app/Contents/Current"), "MacOS/App");
    EXPECT_EQ(testing::readText(into() / "App.app/Contents/Frameworks/App"), "binary");
    EXPECT_EQ(testing::readText(into() / std::string(60, 'a') / std::string(60, 'b') / "long-name"),
              "long");
}

TEST_F(TarExtractorTest, RefusesEveryEntryThatWouldReachOutsideItsFolder) {
    // `build` adds the offending entries to a fresh archive, `sentence` is the complete error
    // expected, and `what` only labels a failure.
    struct Case {
        const char* what;
        std::function<void(TarWriter&)> build;
        std::string sentence;
    };
    const std::string out = (temp.path() / "outside").string();
    const Case cases[] = {
        {"absolute path", [&](TarWriter& t) { t.file(out, "changed"); },
         "The update archive's entry \"" + out + "\" has an absolute path."},
        {"parent part", [](TarWriter& t) { t.file("../outside", "changed"); },
         "The update archive's entry \"../outside\" leads out of the archive's folder."},
        {"parent part inside", [](TarWriter& t) { t.file("a/../../outside", "changed"); },
         "The update archive's entry \"a/../../outside\" leads out of the archive's folder."},
        {"absolute link", [&](TarWriter& t) { t.symlink("link", out); },
         "The update archive's entry \"link\" is a link that leads outside."},
        {"climbing link", [](TarWriter& t) { t.symlink("a/link", "../../outside"); },
         "The update archive's entry \"a/link\" is a link that leads outside."},
        // Each link's text stays inside, but d/l2 climbs from where d/l1 leads (d itself), so
        // it ends above the folder.
        {"link through an earlier link",
         [](TarWriter& t) {
             // By text alone, `d/l1/../..` steps back to `d` and then to the staging folder, which
             // looks harmless. On disk `l1` is `d`, so the first ".." already reaches the staging
             // folder and the second leaves it.
             t.symlink("d/l1", ".");
             t.symlink("d/l2", "l1/../..");
         },
         "The update archive's entry \"d/l2\" is a link whose target goes back up (\"..\") "
         "after a name."},
        {"link through a later link",
         [](TarWriter& t) {
             // Here the helping link `d/a` comes after the link that uses it, so checking the
             // links already on disk would find nothing. Once `d/a` leads to `d`, `a/b` is `d/b`,
             // and three steps up end above the staging folder. Refusing ".." after a name needs
             // no knowledge of later entries.
             t.folder("d/b/");
             t.symlink("d/l2", "a/b/../../..");
             t.symlink("d/a", ".");
         },
         "The update archive's entry \"d/l2\" is a link whose target goes back up (\"..\") "
         "after a name."},
        {"write through an inner link",
         [](TarWriter& t) {
             // The link leads to the staging folder itself, so the write would stay inside;
             // passing through a link is refused wherever it leads.
             t.symlink("here", ".");
             t.file("here/file", "x");
         },
         "The update archive's entry \"here/file\" would be written through a link."},
        {"file over a link",
         [](TarWriter& t) {
             // Here the link is the last part of the path, not a folder on the way. Opening it for
             // writing would follow it to `a/b` instead of making `a/target`.
             t.symlink("a/target", "b");
             t.file("a/target", "x");
         },
         "The update archive's entry \"a/target\" would be written through a link."},
        {"hard link", [&](TarWriter& t) { t.hardlink("hard", out); },
         "The update archive's entry \"hard\" is a hard link, which updates do not carry."},
        {"device", [](TarWriter& t) { t.entry("dev", '3', "", 0644, ""); },
         "The update archive's entry \"dev\" is of a kind updates do not carry (type '3')."},
        {"duplicate",
         [](TarWriter& t) {
             // A repeated name is an error rather than the later entry winning, as it would with
             // many tar readers.
             t.file("twice", "one");
             t.file("twice", "two");
         },
         "The update archive's entry \"twice\" appears twice."},
        {"file inside a file",
         [](TarWriter& t) {
             // The parent of the second entry already exists as a regular file. The system's own
             // reason must appear in the sentence, and the two cases below ask the same of links
             // and folders.
             t.file("App.app/Contents", "x");
             t.file("App.app/Contents/MacOS/App", "y");
         },
         "The update archive's entry \"App.app/Contents/MacOS/App\" could not be made: Not a "
         "directory."},
        {"link inside a file",
         [](TarWriter& t) {
             t.file("a", "x");
             t.symlink("a/b/link", "c");
         },
         "The update archive's entry \"a/b/link\" could not be made: Not a directory."},
        {"folder inside a file",
         [](TarWriter& t) {
             t.file("a", "x");
             t.folder("a/b/");
         },
         "The update archive's entry \"a/b/\" could not be made: Not a directory."},
    };
    for (const auto& c : cases) {
        // Cases reuse names such as "a", once as a folder and once as a file, so leftovers from an
        // earlier case would change the outcome of a later one.
        fs::remove_all(into());
        fs::create_directories(into());
        TarWriter tar;
        c.build(tar);
        try {
            extractTar(tar.finish(), into());
            ADD_FAILURE() << c.what << ": nothing thrown";
        } catch (const UpdateError& error) {
            EXPECT_EQ(error.what(), c.sentence) << c.what;
        }
        // Checked even when the right error was thrown, since an extractor could write first and
        // complain afterwards.
        EXPECT_EQ(outside(), "untouched") << c.what;
    }
}

TEST_F(TarExtractorTest, RefusesDamagedAndTruncatedArchives) {
    TarWriter tar;
    // The 2000 bytes take four 512-byte blocks after the header block, which leaves room to cut
    // the archive in the middle of the contents.
    tar.file("file", std::string(2000, 'x'));
    auto whole = tar.finish();

    auto damaged = whole;
    damaged[3] ^= 0x20;  // the name changes, the checksum no longer matches
    // 1024 bytes hold the header and only the first 512 of the 2000 bytes it announces.
    auto cut = std::vector<std::uint8_t>(whole.begin(), whole.begin() + 1024);
    // A tar archive closes with two zero blocks of 512 bytes. Without them the entry itself is
    // complete, but the archive must still be refused, since the cut might have removed further
    // entries.
    auto noEnd = std::vector<std::uint8_t>(whole.begin(), whole.end() - 1024);

    // Turns the outcome into text, with a placeholder when nothing is thrown, so that a missing
    // error shows up as a plain mismatch. The staging folder is emptied each time because the
    // archives share the entry name "file".
    auto sentence = [&](const std::vector<std::uint8_t>& bytes) -> std::string {
        fs::remove_all(into());
        fs::create_directories(into());
        try {
            extractTar(bytes, into());
        } catch (const UpdateError& error) {
            return error.what();
        }
        return "(nothing thrown)";
    };
    EXPECT_EQ(sentence(damaged), "The update archive has a damaged header at byte 0.");
    EXPECT_EQ(sentence(cut), "The update archive's entry \"file\" ends before its contents do.");
    EXPECT_EQ(sentence(noEnd), "The update archive ends before its last entry.");
    // Empty input has no end marker either, so it gets the same error instead of counting as an
    // archive with no entries.
    EXPECT_EQ(sentence({}), "The update archive ends before its last entry.");
}

}  // namespace
}  // namespace tw::platform::update
