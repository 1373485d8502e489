/*
 * Drives an Updater through whole sessions: check, offer, the user's choice, download, install and
 * relaunch. Nothing happens by itself: time and posted answers move only when a test advances or
 * runs the ManualExecutor, and the install waits until the ManualRunner is told to run it.
 * FakeHttp serves what publish() stored, while the window and the delegate record calls as short
 * strings and the window keeps the callbacks through which a test answers as the user. The order
 * is therefore to publish, start, let the check run, choose, then call runInstall().
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"
#include "platform/update/UpdateInstaller.hpp"
#include "platform/update/Updater.hpp"
#include "support/SignedRelease.hpp"

namespace tw::platform::update {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::readText;

constexpr const char* kFeed = "https://updates.example.org/feed.json";
constexpr const char* kArchive = "https://updates.example.org/Tidewarden-2.0.tar";

// Serves fixed documents, answering on the executor as the real client does.
class FakeHttp final : public HttpClient {
  public:
    explicit FakeHttp(async::Executor& executor) : executor_(executor) {}
    // The answer is picked when the request is made and delivered by a posted task, so done never
    // runs inside get(), and a document published later does not change an answer already on its
    // way. An unknown address and a document above maxBytes both give an error and no body.
    void get(const std::string& url, std::size_t maxBytes,
             std::function<void(Response)> done) override {
        // Recorded before the lookup, so failed requests count as well.
        requests.push_back(url);
        Response response;
        auto found = documents.find(url);
        if (found == documents.end()) {
            response.error = "The server answered 404 Not Found.";
        } else if (found->second.size() > maxBytes) {
            response.error = "The download is larger than expected.";
        } else {
            response.body = found->second;
        }
        executor_.post([done = std::move(done), response] { done(response); });
    }

    std::map<std::string, std::vector<std::uint8_t>> documents;
    std::vector<std::string> requests;

  private:
    async::Executor& executor_;
};

// Records what the window was asked to show, and lets the test answer for the user.
class FakeWindow final : public UpdateUserDriver {
  public:
    // Keeps the callback without calling it; a test cancels by calling cancel while the check's
    // answer is still waiting on the executor.
    void showChecking(std::function<void()> cancelCheck) override {
        shown.push_back("checking");
        cancel = std::move(cancelCheck);
    }
    // Each offer replaces the stored reply, so choose answers the latest one and is usable only
    // after an offer was shown.
    void showUpdateFound(const UpdateItem& item, const std::string& current, bool inFocus,
                         ChoiceReply reply) override {
        shown.push_back("found " + item.displayVersion + " over " + current +
                        (inFocus ? " in focus" : " behind"));
        choose = std::move(reply);
    }
    void showUpToDate(const std::string& current) override {
        shown.push_back("up to date " + current);
    }
    void showInstalling(const UpdateItem& item) override {
        shown.push_back("installing " + item.displayVersion);
    }
    void showInstalled(const UpdateItem& item) override {
        shown.push_back("installed " + item.displayVersion);
    }
    void showError(const std::string& sentence) override { shown.push_back("error: " + sentence); }
    void dismiss() override { shown.push_back("dismissed"); }

    std::vector<std::string> shown;
    std::function<void()> cancel;
    ChoiceReply choose;
};

// The application's side, with gentle reminders as the menu-bar application answers them.
class RecordingDelegate final : public UpdaterDelegate {
  public:
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    // Declines to have scheduled finds handled by the standard window, which is why they are
    // recorded as "announce" while a check the user asked for gives "handled".
    bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool) override { return false; }
    void willHandleShowingUpdate(bool handled, const UpdateItem& item,
                                 const UpdateState&) override {
        calls.push_back(std::string(handled ? "handled " : "announce ") + item.displayVersion);
    }
    void didReceiveUserAttention(const UpdateItem&) override { calls.push_back("attention"); }
    void willFinishUpdateSession() override { calls.push_back("finish"); }
    // The choice is written as its number, so the expected strings depend on the order of the
    // enumerators: dismiss appears as 2.
    void didMakeChoice(UpdateChoice choice, const UpdateItem& item, const UpdateState&) override {
        calls.push_back("choice " + std::to_string(static_cast<int>(choice)) + " " +
                        item.displayVersion);
    }
    std::vector<std::string> calls;
};

class UpdaterTest : public ::testing::Test {
  protected:
    // The bundle sits in a subfolder of its own, and the updater is told the same version, 1.3.5,
    // that the bundle on disk carries.
    UpdaterTest()
        : bundle(testing::makeInstalledBundle(temp.path() / "Applications", "1.3.5")),
          http(executor),
          updater({kFeed, release.keys.publicKey, "1.3.5", bundle}, executor, runner, http, window,
                  defaults, &delegate) {}

    // Puts up a consistent release: the feed describes this archive, and the .sig document covers
    // this very feed text. Publishing again replaces all three documents, since the addresses stay
    // the same whatever the version. A test that wants a damaged release overwrites one document
    // afterwards.
    void publish(const std::string& version, const std::vector<std::uint8_t>& archive) {
        std::string feed = release.feed(version, kArchive, archive);
        http.documents[kFeed] = bytesOf(feed);
        http.documents[std::string(kFeed) + ".sig"] = bytesOf(release.sign(feed));
        http.documents[kArchive] = archive;
    }

    testing::TempDir temp;
    testing::SignedRelease release;
    fs::path bundle;
    // Delivers the download, then runs the install job and brings its outcome back.
    void runInstall() {
        // The runner has no job until the download has been delivered, so the executor goes first;
        // after each job it runs again because the outcome is posted back to it.
        executor.runReady();
        while (runner.runNext()) executor.runReady();
    }

    async::ManualExecutor executor;
    async::ManualRunner runner;
    FakeHttp http;
    FakeWindow window;
    RecordingDelegate delegate;
    defaults::InMemoryUserDefaults defaults;
    // Declared last, so it is built after the executor, runner, fakes and defaults handed to it,
    // and destroyed before them.
    Updater updater;
};

TEST_F(UpdaterTest, ChecksEveryHourAndLetsTheApplicationAnnounceWhatItFinds) {
    publish("2.0", release.archive("2.0"));
    updater.start();
    EXPECT_TRUE(updater.canCheckForUpdates().get());
    EXPECT_TRUE(updater.automaticallyChecks().get());

    // One second short of the delay nothing may be requested; the next second brings the check.
    executor.advance(kFirstCheckDelay - 1);
    EXPECT_TRUE(http.requests.empty());
    executor.advance(1);
    // Finding a release takes the feed and its signature only; the archive is not fetched before
    // the user chooses to install.
    EXPECT_EQ(http.requests, (std::vector<std::string>{kFeed, std::string(kFeed) + ".sig"}));
    EXPECT_EQ(window.shown, std::vector<std::string>{"found 2.0 over 1.3.5 behind"});
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"announce 2.0"});
    EXPECT_EQ(updater.lastCheck().get(), executor.now());
    EXPECT_EQ(defaults.date(kLastCheckKey), executor.now());

    // Remind me later ends the session; the next check comes an hour after the last one, as the
    // updates card promises.
    window.choose(UpdateChoice::dismiss);
    EXPECT_EQ(delegate.calls,
              (std::vector<std::string>{"announce 2.0", "attention", "choice 2 2.0", "finish"}));
    // A full check makes two requests, so the count stays at 2 until the hour is complete and then
    // becomes 4.
    executor.advance(3600 - 1);
    EXPECT_EQ(http.requests.size(), 2u);
    executor.advance(1);
    EXPECT_EQ(http.requests.size(), 4u);
}

TEST_F(UpdaterTest, AFeedThatFailsItsSignatureOffersNothing) {
    publish("2.0", release.archive("2.0"));
    // A well-formed signature, but by another key and over other text, so the check ends in a
    // mismatch and not in a complaint about the signature's form.
    http.documents[std::string(kFeed) + ".sig"] =
        bytesOf(testing::SignedRelease().sign(readText(bundle / "Contents/Info.plist")));
    updater.start();
    executor.advance(kFirstCheckDelay);

    // A scheduled check that fails stays silent: the window shows nothing, and the delegate only
    // hears that the session ended.
    EXPECT_TRUE(window.shown.empty());
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"finish"});
    EXPECT_TRUE(updater.canCheckForUpdates().get());

    // Asked by the user, the same check says why.
    updater.checkForUpdates();
    executor.runReady();
    EXPECT_EQ(window.shown,
              (std::vector<std::string>{
                  "checking",
                  "error: The update feed's signature does not match the application's key."}));
}

TEST_F(UpdaterTest, AUserCheckShowsItsOutcome) {
    updater.start();
    updater.checkForUpdates();
    // From the request until the outcome no second check may begin; the answer is still queued on
    // the executor at this point.
    EXPECT_FALSE(updater.canCheckForUpdates().get());
    executor.runReady();
    // Nothing was published yet, so FakeHttp answers 404, and its words are carried into the
    // updater's sentence.
    EXPECT_EQ(window.shown.back(),
              "error: The update feed could not be fetched: The server answered 404 Not Found.");
    EXPECT_TRUE(updater.canCheckForUpdates().get());

    // The feed's newest release equals the installed one, which counts as up to date and not as an
    // offer.
    publish("1.3.5", release.archive("1.3.5"));
    updater.checkForUpdates();
    executor.runReady();
    EXPECT_EQ(window.shown.back(), "up to date 1.3.5");

    // Cancelled while it runs: its late answer is dropped.
    publish("2.0", release.archive("2.0"));
    updater.checkForUpdates();
    // Cancelling frees the updater at once, before the executor runs. If the late answer were not
    // dropped, "found 2.0" would follow "checking".
    window.cancel();
    EXPECT_TRUE(updater.canCheckForUpdates().get());
    executor.runReady();
    EXPECT_EQ(window.shown.back(), "checking");
}

TEST_F(UpdaterTest, ASkippedVersionIsOfferedAgainOnlyWhenTheUserAsks) {
    publish("2.0", release.archive("2.0"));
    updater.start();
    executor.advance(kFirstCheckDelay);
    window.choose(UpdateChoice::skip);
    // The skipped version is kept in the defaults, not only in the running updater.
    EXPECT_EQ(defaults.string(kSkippedVersionKey), "2.0");
    EXPECT_EQ(window.shown.back(), "dismissed");

    // Cleared so that the empty list below proves the scheduled check showed nothing, although 2.0
    // is still the published release.
    window.shown.clear();
    executor.advance(kCheckInterval);
    EXPECT_TRUE(window.shown.empty());

    updater.checkForUpdates();
    executor.runReady();
    EXPECT_EQ(window.shown.back(), "found 2.0 over 1.3.5 in focus");

    // A newer release than the skipped one is announced again.
    window.choose(UpdateChoice::dismiss);
    publish("2.1", release.archive("2.1"));
    executor.advance(kCheckInterval);
    EXPECT_EQ(window.shown.back(), "found 2.1 over 1.3.5 behind");
}

TEST_F(UpdaterTest, StartClearsAnInterruptedInstallAndChecksFollowTheSetting) {
    // Leaves what an install broken off midway would: a half-unpacked bundle in the staging
    // folder, which start() has to remove.
    testing::writeFile(stagingFolderFor(bundle) / "unpacked/Tidewarden.app/x", "left over");
    updater.start();
    EXPECT_FALSE(fs::exists(stagingFolderFor(bundle)));
    updater.setAutomaticallyChecks(false);
    EXPECT_FALSE(updater.automaticallyChecks().get());
    EXPECT_EQ(defaults.boolean(kAutomaticChecksKey), false);
    // start() ran with checks on, so switching them off must also call off the first check that
    // was already due.
    executor.advance(3 * kCheckInterval);
    EXPECT_TRUE(http.requests.empty());

    // A second updater on the same defaults shows that the setting outlasts the object. The first
    // one is still alive, but switched off, so it adds no requests to the count.
    Updater again({kFeed, release.keys.publicKey, "1.3.5", bundle}, executor, runner, http, window,
                  defaults, &delegate);
    again.start();
    EXPECT_FALSE(again.automaticallyChecks().get());
    again.setAutomaticallyChecks(true);
    executor.advance(kFirstCheckDelay);
    // One request instead of two: nothing is published, the feed itself answers 404, and the
    // signature is asked for only once the feed has arrived.
    EXPECT_EQ(http.requests.size(), 1u);
}

TEST_F(UpdaterTest, InstallingReplacesTheBundleAndAsksForARelaunch) {
    publish("2.0", release.archive("2.0"));
    std::vector<fs::path> relaunches;
    updater.setRelaunchHandler([&](const fs::path& b) { relaunches.push_back(b); });
    updater.start();
    updater.checkForUpdates();
    executor.runReady();
    // A user's check is shown by the window itself and has the user's attention from the start,
    // unlike a scheduled find, where attention comes with the choice.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"handled 2.0", "attention"}));
    window.choose(UpdateChoice::install);
    EXPECT_EQ(window.shown.back(), "installing 2.0");
    // Delivers the archive and hands the install to the runner, yet the old executable must still
    // be there: files are replaced in the runner's job, not on the executor.
    executor.runReady();
    EXPECT_EQ(runner.pending(), 1u);  // the install waits for its worker
    EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 1.3.5");
    runInstall();

    EXPECT_EQ(http.requests.back(), kArchive);
    EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 2.0");
    EXPECT_EQ(relaunches, std::vector<fs::path>{bundle});
    // With a relaunch handler set, the window closes and the handler takes over; without one it
    // reports the installed version instead.
    EXPECT_EQ(window.shown.back(), "dismissed");
    EXPECT_FALSE(fs::exists(stagingFolderFor(bundle)));
}

TEST_F(UpdaterTest, ATamperedDownloadIsDeletedAndTheBundleStays) {
    auto archive = release.archive("2.0");
    publish("2.0", archive);
    // Changed after publish() stored and signed its own copy, so the feed stays valid and only the
    // downloaded bytes disagree with it. The length is unchanged, which leaves the signature to
    // catch it.
    archive[700] ^= 1;
    http.documents[kArchive] = archive;
    bool relaunched = false;
    updater.setRelaunchHandler([&](const fs::path&) { relaunched = true; });
    updater.start();
    updater.checkForUpdates();
    executor.runReady();
    window.choose(UpdateChoice::install);
    runInstall();

    EXPECT_EQ(window.shown.back(),
              "error: The downloaded update does not match its signature and was deleted.");
    EXPECT_FALSE(relaunched);
    EXPECT_FALSE(fs::exists(stagingFolderFor(bundle)));
    EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 1.3.5");
    // A failed install ends the session, so the user can try again.
    EXPECT_TRUE(updater.canCheckForUpdates().get());
}

TEST_F(UpdaterTest, WithoutARelaunchTheWindowSaysTheReleaseIsInstalled) {
    publish("2.0", release.archive("2.0"));
    updater.start();
    updater.checkForUpdates();
    executor.runReady();
    window.choose(UpdateChoice::install);
    runInstall();
    // No relaunch handler was set in this test, so the window has to tell the user that the
    // install is done.
    EXPECT_EQ(window.shown.back(), "installed 2.0");
}

TEST_F(UpdaterTest, LateAnswersAfterTheUpdaterIsGoneAreDropped) {
    publish("2.0", release.archive("2.0"));
    {
        // The fixture's own updater is never started here, so what the shared window and HTTP fake
        // record comes from this one. It is destroyed before the executor runs, with its check
        // still open.
        Updater shortLived({kFeed, release.keys.publicKey, "1.3.5", bundle}, executor, runner, http,
                           window, defaults, &delegate);
        shortLived.start();
        shortLived.checkForUpdates();
    }
    executor.runReady();
    EXPECT_EQ(window.shown, std::vector<std::string>{"checking"});

    // Gone while its install runs: the install still finishes, its outcome goes nowhere.
    bool relaunched = false;
    {
        Updater shortLived({kFeed, release.keys.publicKey, "1.3.5", bundle}, executor, runner, http,
                           window, defaults, &delegate);
        shortLived.setRelaunchHandler([&](const fs::path&) { relaunched = true; });
        shortLived.start();
        shortLived.checkForUpdates();
        executor.runReady();
        window.choose(UpdateChoice::install);
        // Brings the download in and leaves the install waiting in the runner, so the updater is
        // destroyed between handing over the job and hearing its outcome.
        executor.runReady();
    }
    runInstall();
    EXPECT_EQ(window.shown.back(), "installing 2.0");
    EXPECT_FALSE(relaunched);
    // The job does not depend on the updater being alive: the bundle is replaced, while the window
    // stays at "installing" and no relaunch is asked for.
    EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 2.0");
}

}  // namespace
}  // namespace tw::platform::update
