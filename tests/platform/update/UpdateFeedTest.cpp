/*
 * Exercises readSignedFeed, newestUpdate and decodePublicKey without a network: a SignedRelease
 * supplies the keys, the feed text and its signature. The cases follow the path of a feed: its
 * signature is checked against the key first, then its JSON and the fields of its items, and the
 * items are then compared with the installed version. Failures arrive as UpdateError and are
 * compared by their whole sentence, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include "platform/update/UpdateError.hpp"
#include "platform/update/UpdateFeed.hpp"
#include "support/SignedRelease.hpp"

namespace tw::platform::update {
namespace {

using testing::bytesOf;
using testing::SignedRelease;

// Turns a refusal into its sentence for EXPECT_EQ. The fallback text matches no expected sentence,
// so a call that wrongly succeeds fails the comparison; an exception of another type is not caught
// here and fails the test by itself.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const UpdateError& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(UpdateFeedTest, ReadsTheItemsOfAFeedSignedWithTheApplicationsKey) {
    SignedRelease release;
    auto archive = release.archive("2.0");
    std::string feed = release.feed("2.0", "https://example.org/Tidewarden-2.0.tar", archive);

    // The added newline stands for a signature file that ends its line; the reader has to tolerate
    // it around the base64.
    auto items = readSignedFeed(bytesOf(feed), release.sign(feed) + "\n",
                                *decodePublicKey(release.publicKeyText()));

    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].version, "2.0");
    EXPECT_EQ(items[0].displayVersion, "2.0");
    EXPECT_EQ(items[0].archiveUrl, "https://example.org/Tidewarden-2.0.tar");
    EXPECT_EQ(items[0].archiveLength, archive.size());
    // The item carries the signature as decoded bytes. Verifying the archive with them shows that
    // the right field was read and decoded whole.
    EXPECT_TRUE(crypto::verify(archive, items[0].archiveSignature, release.keys.publicKey));
    EXPECT_EQ(items[0].notes, "Fixes and improvements.");
}

TEST(UpdateFeedTest, RefusesAFeedWhoseSignatureDoesNotVerifyBeforeReadingIt) {
    SignedRelease release;
    SignedRelease stranger;
    std::string feed = release.feed("2.0", "https://example.org/a.tar", release.archive("2.0"));
    auto key = release.keys.publicKey;
    const std::string mismatch =
        "The update feed's signature does not match the application's key.";

    // Signed by another key; a feed changed after signing; text that is not even JSON.
    EXPECT_EQ(thrown([&] { readSignedFeed(bytesOf(feed), stranger.sign(feed), key); }), mismatch);
    std::string changed = feed;
    // Swaps three characters for three, so the text stays valid JSON of the same length and only
    // the signature can tell the difference.
    changed.replace(changed.find("2.0"), 3, "9.0");
    EXPECT_EQ(thrown([&] { readSignedFeed(bytesOf(changed), release.sign(feed), key); }), mismatch);
    // The signature comes first: were the text parsed before it was verified, this case would
    // report bad JSON instead of the mismatch.
    EXPECT_EQ(thrown([&] { readSignedFeed(bytesOf("{{{"), stranger.sign("{{{"), key); }), mismatch);
    // Eight base64 characters with one pad hold only five bytes, so this is refused for its
    // length, with a sentence of its own, before any question of a match.
    EXPECT_EQ(thrown([&] { readSignedFeed(bytesOf(feed), "c2hvcnQ=", key); }),
              "The update feed's signature is not 64 bytes of base64.");
}

TEST(UpdateFeedTest, NamesWhatIsWrongWithASignedFeedOfTheWrongShape) {
    SignedRelease release;
    // A signature over unrelated data is enough here: reading a feed checks only that an item's
    // signature is 64 bytes of base64, as no archive is at hand yet.
    std::string sig = release.sign(bytesOf("x"));
    struct Case {
        std::string feed;
        std::string sentence;
    };
    // Every field an item needs except the version, so that a case can add a single fault and no
    // other check answers first.
    const std::string good =
        "\"url\": \"https://e/a.tar\", \"length\": 10, \"edSignature\": \"" + sig + "\"";
    // Items are counted from 1 in the sentences, so the first element of the array is item 1. The
    // length is refused on both sides of its range, by -1 and by 1e12, with the same sentence.
    const Case cases[] = {
        {"[1, 2", "The update feed is not JSON."},
        {"{\"entries\": []}", "The update feed has no list of items."},
        {"{\"items\": [7]}", "The update feed's item 1 is not an object."},
        {"{\"items\": [{" + good + "}]}", "The update feed's item 1 has no \"version\"."},
        {"{\"items\": [{\"version\": \"two\", " + good + "}]}",
         "The update feed's item 1 has a version that is not dot-separated numbers: \"two\"."},
        {"{\"items\": [{\"version\": \"2.0\", \"url\": \"\", \"length\": 10, \"edSignature\": \"" +
             sig + "\"}]}",
         "The update feed's item 1 has no text under \"url\"."},
        {"{\"items\": [{\"version\": \"2.0\", \"url\": \"u\", \"length\": -1, \"edSignature\": "
         "\"" +
             sig + "\"}]}",
         "The update feed's item 1 has an archive length that is not a whole number of bytes up "
         "to 268435456."},
        {"{\"items\": [{\"version\": \"2.0\", \"url\": \"u\", \"length\": 1e12, \"edSignature\": "
         "\"" +
             sig + "\"}]}",
         "The update feed's item 1 has an archive length that is not a whole number of bytes up "
         "to 268435456."},
        {"{\"items\": [{\"version\": \"2.0\", \"url\": \"u\", \"length\": 5, \"edSignature\": "
         "\"AAAA\"}]}",
         "The update feed's item 1 has an archive signature that is not 64 bytes of base64."},
        {"{\"items\": [{\"version\": \"2.0\", " + good + ", \"notes\": 3}]}",
         "The update feed's item 1 has notes that are not text."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrown([&] {
                      // Each broken feed is signed with the key it is read with; otherwise the
                      // signature check would refuse it and its shape would never be looked at.
                      readSignedFeed(bytesOf(c.feed), release.sign(c.feed), release.keys.publicKey);
                  }),
                  c.sentence)
            << c.feed;
    }
}

TEST(UpdateFeedTest, OffersTheNewestReleaseLaterThanTheInstalledOne) {
    auto item = [](std::string version) {
        UpdateItem i;
        i.version = version;
        return i;
    };
    std::vector<UpdateItem> items = {item("1.9"), item("2.1"), item("2.0"), item("1.3.5")};
    EXPECT_EQ(newestUpdate(items, "1.3.5")->version, "2.1");
    EXPECT_FALSE(newestUpdate(items, "2.1").has_value());
    // Parts are compared as numbers: 10 is above 2, although as text "10.0" would sort before
    // "2.1".
    EXPECT_FALSE(newestUpdate(items, "10.0").has_value());
    EXPECT_FALSE(newestUpdate({}, "1.0").has_value());
}

TEST(UpdateFeedTest, DecodesOnlyKeysOfExactlyTheRightLength) {
    SignedRelease release;
    // Blanks and line ends around the key text are ignored; what lies between them must decode to
    // a key of the exact length, or the result is empty.
    EXPECT_EQ(decodePublicKey(" " + release.publicKeyText() + "\n"), release.keys.publicKey);
    EXPECT_FALSE(decodePublicKey(""));
    EXPECT_FALSE(decodePublicKey("AAAA"));
    EXPECT_FALSE(decodePublicKey(release.publicKeyText() + "AAAA"));
    EXPECT_FALSE(decodePublicKey("not base64 at all!"));
}

}  // namespace
}  // namespace tw::platform::update
