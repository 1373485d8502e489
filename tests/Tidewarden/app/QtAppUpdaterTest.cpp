/*
 * Exercises QtAppUpdater from feed to installed bundle, with real networking, a real alert window
 * and real files, but with virtual time. A test usually publishes a release, builds the updater
 * with configuredUpdater(), starts it and calls runScheduledCheck(). Two queues are pumped by
 * hand, the executor for main-actor work and the schedule, the runner for the install's worker,
 * while Qt's event loop carries the network. Results are read from the published fields, the
 * alert, the stored defaults, the notifications and the disk.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/QtAppUpdater.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/update/UpdateAlertWindow.hpp"
#include "platform/qt/QtHttpClient.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"
#include "platform/update/UpdateInstaller.hpp"
#include "support/FakeNotificationCenter.hpp"
#include "support/SignedRelease.hpp"
#include "support/qt/LoopbackHttpServer.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::app {
namespace {

using tw::testing::child;

namespace fs = std::filesystem;
namespace pu = platform::update;
using platform::defaults::Value;
using testing::readText;

// Inserts both texts without escaping, so they must not contain characters such as & or <. An
// empty argument still writes its key, with an empty string, which is a different case from a
// missing key.
std::string configKeys(const std::string& feed, const std::string& key) {
    return "  <key>TWUpdateFeedURL</key><string>" + feed +
           "</string>\n  <key>TWUpdatePublicEDKey</key><string>" + key + "</string>\n";
}

// A Mac's disk with Tidewarden 1.3.5 installed, the updater as the application wires it (the
// Qt network client, the real update window) with virtual time for its schedule, and a server
// on the loopback address that publishes releases signed by a key made for the test.
class QtAppUpdaterTest : public ::testing::Test {
  protected:
    // A second call destroys the updater made by the first, so a reference returned earlier must
    // not be used after it.
    QtAppUpdater& updater(const std::string& keys) {
        bundle = testing::makeInstalledBundle(mac.path() / "Applications", "1.3.5", keys);
        app = std::make_unique<QtAppUpdater>(
            platform::Bundle(bundle),
            QtAppUpdater::Services{executor, runner, defaults, notifications, http, window});
        return *app;
    }
    // Puts the public key of the fixture's own release into the bundle, so feeds signed by that
    // release match it, whether they are published before or after this call.
    QtAppUpdater& configuredUpdater() {
        return updater(configKeys(server.url("/feed.json"), release.publicKeyText()));
    }

    // Serves the feed, its detached signature and the archive. The signature covers the exact text
    // of the feed, so a feed changed afterwards has to be signed again.
    void publish(const std::string& version, const std::vector<std::uint8_t>& archive) {
        // The archive is passed in here as well as served, so the feed describes these very bytes.
        // The test with a tampered archive relies on that.
        std::string feed = release.feed(version, server.url("/Tidewarden.tar"), archive,
                                        "Charges <b>smarter</b>.");
        server.put("/feed.json", feed);
        server.put("/feed.json.sig", release.sign(feed));
        server.put("/Tidewarden.tar", archive);
    }

    // Runs the scheduled check and waits until it has ended, whatever it found.
    void runScheduledCheck() {
        // Expects a configured updater that has been started, because the next line goes through
        // its controller.
        executor.advance(pu::kFirstCheckDelay);
        auto& framework = app->standardController()->updater();
        // The fetch uses a real socket, so moving virtual time is not enough and real events are
        // processed too. Waiting for lastCheck suits the first check of an updater; for a second
        // one the value would already be there and the wait would end at once.
        EXPECT_TRUE(design::testing::processEventsUntil(
            [&] { return framework.lastCheck().get().has_value(); }));
        // The updater's published fields are filled on the executor's next turn, and without this
        // the tests would read them too early.
        executor.runReady();
    }

    // Lets the network, the install's worker and the main actor run until `done` holds.
    template <class Done>
    bool runUntil(Done done) {
        // A round empties the worker's queue, then the executor's, and asks `done` last, so the
        // condition sees the effects of both.
        return design::testing::processEventsUntil([&] {
            while (runner.runNext()) {
            }
            executor.runReady();
            return done();
        });
    }

    // Null until an update has been raised. Afterwards the window object stays, even while hidden,
    // so tests ask isVisible() whether it shows.
    update::UpdateAlertWindow* alert() const { return window.window(); }

    QApplication& qtApp = design::testing::designApp();  // before the sockets and windows
    testing::TempDir mac;
    fs::path bundle;
    testing::SignedRelease release;
    testing::LoopbackHttpServer server;
    platform::async::ManualExecutor executor;
    platform::async::ManualRunner runner;
    platform::defaults::InMemoryUserDefaults defaults;
    testing::FakeNotificationCenter notifications;
    platform::qt::QtHttpClient http;
    update::UpdateWindowDriver window;
    // Declared last and so destroyed first, while the executor, client, window and other services
    // it was given still exist.
    std::unique_ptr<QtAppUpdater> app;
};

TEST_F(QtAppUpdaterTest, IsConfiguredOnlyWithTextUnderBothKeys) {
    struct Case {
        const char* what;
        std::string keys;
        bool configured;
    };
    // Missing, empty and wrongly typed values all count as not configured. The texts need not lead
    // to a real server or be a usable key, since their presence is what is asked for here.
    const Case cases[] = {
        {"both", configKeys("https://e/feed.json", "a2V5"), true},
        {"no keys", "", false},
        {"no feed", "  <key>TWUpdatePublicEDKey</key><string>a2V5</string>\n", false},
        {"empty key", configKeys("https://e/feed.json", ""), false},
        {"empty feed", configKeys("", "a2V5"), false},
        {"key of another type",
         "  <key>TWUpdateFeedURL</key><string>https://e</string>\n"
         "  <key>TWUpdatePublicEDKey</key><integer>7</integer>\n",
         false},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps the property list of one case out of the next.
        testing::TempDir disk;
        auto b = testing::makeInstalledBundle(disk.path(), "1.3.5", c.keys);
        EXPECT_EQ(QtAppUpdater::isConfigured(platform::Bundle(b)), c.configured) << c.what;
    }
    // A path with no bundle behind it has no keys to read, and the answer is a plain false.
    EXPECT_FALSE(QtAppUpdater::isConfigured(platform::Bundle(mac.path() / "Missing.app")));
}

TEST_F(QtAppUpdaterTest, StaysIdleWithoutConfigurationAndStartsOnce) {
    // The feed address is valid and the key alone is empty, so a check started by mistake would
    // show up in server.requested.
    QtAppUpdater& idle = updater(configKeys(server.url("/feed.json"), ""));
    idle.start();
    // Lets two whole intervals pass in virtual time, so that a schedule, had one been started,
    // would have come due.
    executor.advance(2 * pu::kCheckInterval);
    EXPECT_EQ(idle.controller(), nullptr);
    EXPECT_FALSE(idle.canCheckForUpdates.get());
    // A request by the user must do nothing either while there is no controller.
    idle.checkForUpdatesByUser();
    EXPECT_TRUE(server.requested.empty());

    // Replaces the updater behind `idle`, whose reference is dangling from here on.
    QtAppUpdater& running = configuredUpdater();
    running.start();
    // Kept for comparison: the same pointer after the second start() shows that the first
    // controller was not replaced.
    auto* first = running.controller();
    running.start();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(running.controller(), first);
    // The mirrored values arrive on the next turn, not during start.
    EXPECT_FALSE(running.canCheckForUpdates.get());
    executor.runReady();
    EXPECT_TRUE(running.canCheckForUpdates.get());
    EXPECT_TRUE(running.automaticallyChecks.get());

    running.setAutomaticallyChecks(false);
    // The published field follows the setter by way of the executor as well, so it is given a turn
    // before the check.
    executor.runReady();
    EXPECT_FALSE(running.automaticallyChecks.get());
}

TEST_F(QtAppUpdaterTest, ASignedFeedFoundInTheBackgroundIsPendingAndRaised) {
    publish("2.0", release.archive("2.0"));
    QtAppUpdater& u = configuredUpdater();
    u.start();
    runScheduledCheck();

    EXPECT_EQ(u.pendingVersion.get(), "2.0");
    ASSERT_NE(alert(), nullptr);
    EXPECT_TRUE(alert()->isVisible());
    // A scheduled check can end while another application is in front, so the alert has to rise
    // above other windows.
    EXPECT_TRUE(alert()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(alert()->stage(), update::UpdateAlertWindow::Stage::found);
    EXPECT_EQ(alert()->message(),
              "Tidewarden 2.0 is available. You have 1.3.5. Would you like to install it now?");
    // The notes keep the markup that publish() wrote into the feed.
    EXPECT_EQ(alert()->notes(), "Charges <b>smarter</b>.");
    // Virtual time has not moved since the check, so the two moments must be exactly equal.
    EXPECT_EQ(u.lastCheck.get(), executor.now());
}

// The status item's menu holds the checker only as the model's interface; what it reads there
// has to be what the published fields say.
TEST_F(QtAppUpdaterTest, TheModelsInterfaceReadsThePublishedFields) {
    publish("2.0", release.archive("2.0"));
    QtAppUpdater& u = configuredUpdater();
    model::AppUpdater& seen = u;
    // An updater that is built but not started has to answer false.
    EXPECT_FALSE(seen.canCheckForUpdatesNow());
    u.start();
    executor.runReady();
    EXPECT_TRUE(seen.canCheckForUpdatesNow());
    EXPECT_EQ(seen.pendingVersionNow(), std::nullopt);

    runScheduledCheck();
    ASSERT_EQ(u.pendingVersion.get(), "2.0");
    EXPECT_EQ(seen.pendingVersionNow(), "2.0");
    // The framework's own flag, not merely a controller being there.
    u.canCheckForUpdates.set(false);
    EXPECT_FALSE(seen.canCheckForUpdatesNow());

    // Clears the pending version at once: the interface is read straight afterwards, with no turn
    // of the executor in between.
    u.willFinishUpdateSession();
    EXPECT_EQ(seen.pendingVersionNow(), std::nullopt);
}

TEST_F(QtAppUpdaterTest, AFeedWithABadSignatureChangesNothing) {
    publish("2.0", release.archive("2.0"));
    // Comes from a separate SignedRelease and covers another text than the feed being served, so
    // it cannot verify.
    server.put("/feed.json.sig", testing::SignedRelease().sign(std::string("{\"items\": []}")));
    QtAppUpdater& u = configuredUpdater();
    u.start();
    runScheduledCheck();

    EXPECT_EQ(u.pendingVersion.get(), std::nullopt);
    EXPECT_EQ(alert(), nullptr);
    // The archive is missing from the list: nothing is downloaded once the feed has failed its
    // check.
    EXPECT_EQ(server.requested, (std::vector<std::string>{"/feed.json", "/feed.json.sig"}));
}

TEST_F(QtAppUpdaterTest, InstallingASignedArchiveReplacesTheBundleAndAsksToRelaunch) {
    publish("2.0", release.archive("2.0"));
    QtAppUpdater& u = configuredUpdater();
    std::vector<fs::path> relaunched;
    // Records the bundle in place of a real relaunch, so the vector also tells how often one was
    // asked for.
    u.setRelaunchHandler([&](const fs::path& b) { relaunched.push_back(b); });
    u.start();
    runScheduledCheck();

    QTest::mouseClick(child<design::BrimButton>(alert(), "installButton"), Qt::LeftButton);
    EXPECT_EQ(u.pendingVersion.get(), std::nullopt);  // the choice ends the cycle
    // The install passes through the network, the worker and the main actor, so all three are kept
    // running until the handler has been called.
    ASSERT_TRUE(runUntil([&] { return !relaunched.empty(); }));

    EXPECT_EQ(relaunched, std::vector<fs::path>{bundle});
    // The release's archive holds this text as its executable; before the install the same file
    // read "executable 1.3.5".
    EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 2.0");
    EXPECT_FALSE(fs::exists(pu::stagingFolderFor(bundle)));
    EXPECT_FALSE(alert()->isVisible());
    EXPECT_EQ(defaults.object(kRemindLaterKey), std::nullopt);
}

TEST_F(QtAppUpdaterTest, ATamperedArchiveIsDeletedAndTheBundleStays) {
    auto archive = release.archive("2.0");
    publish("2.0", archive);
    // XOR with a value other than zero always changes the byte but keeps the length, so comparing
    // sizes would not notice it and the signature has to.
    archive[archive.size() / 2] ^= 0x5a;
    // Replaces the archive alone. Feed and feed signature still match, so the update is offered as
    // usual and fails after the download.
    server.put("/Tidewarden.tar", archive);
    QtAppUpdater& u = configuredUpdater();
    bool relaunched = false;
    u.setRelaunchHandler([&](const fs::path&) { relaunched = true; });
    u.start();
    runScheduledCheck();

    QTest::mouseClick(child<design::BrimButton>(alert(), "installButton"), Qt::LeftButton);
    // No relaunch will come, so the alert's error stage marks the end of the attempt.
    ASSERT_TRUE(
        runUntil([&] { return alert()->stage() == update::UpdateAlertWindow::Stage::error; }));

    EXPECT_EQ(alert()->message(),
              "The downloaded update does not match its signature and was deleted.");
    EXPECT_FALSE(relaunched);
    EXPECT_FALSE(fs::exists(pu::stagingFolderFor(bundle)));
    EXPECT_EQ(readText(bundle / "Contents/MacOS/Tidewarden"), "executable 1.3.5");
    // Counts the entries beside the bundle: exactly 1 means that the attempt left nothing else in
    // the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(QtAppUpdaterTest, RemindLaterQuietsThatVersionForADay) {
    publish("2.0", release.archive("2.0"));
    QtAppUpdater& u = configuredUpdater();
    u.start();
    runScheduledCheck();
    // Virtual time stands still during the click, so the reminder must end exactly 86400 seconds
    // after this moment.
    Date dismissed = executor.now();
    QTest::mouseClick(child<design::BrimButton>(alert(), "laterButton"), Qt::LeftButton);

    auto record = defaults.dictionary(kRemindLaterKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (Value::Dictionary{{"version", Value::string("2.0")},
                                          {"until", Value::date(addSeconds(dismissed, 86400))}}));
    EXPECT_FALSE(alert()->isVisible());

    // Within the day 2.0 is only pending; 2.1, or 2.0 a day later, is raised at once.
    alert()->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    u.noteUpdateAvailable("2.0");
    EXPECT_EQ(u.pendingVersion.get(), "2.0");
    EXPECT_FALSE(alert()->isVisible());
    u.noteUpdateAvailable("2.1");
    EXPECT_TRUE(alert()->isVisible());
    EXPECT_TRUE(alert()->windowFlags() & Qt::WindowStaysOnTopHint);
    // The end of the day lies outside the snooze: 86399 seconds after the click 2.0 is still
    // quiet, at 86400 it is not.
    EXPECT_TRUE(u.isSnoozed("2.0", addSeconds(dismissed, 86399)));
    EXPECT_FALSE(u.isSnoozed("2.0", addSeconds(dismissed, 86400)));
}

TEST_F(QtAppUpdaterTest, ARemindLaterRecordOfAnotherShapeDoesNotSnooze) {
    QtAppUpdater& u = configuredUpdater();
    Date now = executor.now();
    Date later = addSeconds(now, 3600);
    struct Case {
        const char* what;
        std::optional<Value> record;
        bool snoozed;
    };
    // A record snoozes when it is a dictionary with the asked version as a string and a date still
    // ahead. "expired" uses the present moment itself, which no longer counts. As seconds, 1e12
    // would lie far ahead, so that row fails by its type and not because its time has run out.
    const Case cases[] = {
        {"good",
         Value::dictionary({{"version", Value::string("2.0")}, {"until", Value::date(later)}}),
         true},
        {"none", std::nullopt, false},
        {"other version",
         Value::dictionary({{"version", Value::string("2.1")}, {"until", Value::date(later)}}),
         false},
        {"expired",
         Value::dictionary({{"version", Value::string("2.0")}, {"until", Value::date(now)}}),
         false},
        {"not a dictionary", Value::string("2.0"), false},
        {"version as number",
         Value::dictionary({{"version", Value::real(2.0)}, {"until", Value::date(later)}}), false},
        {"until as seconds",
         Value::dictionary({{"version", Value::string("2.0")}, {"until", Value::real(1e12)}}),
         false},
        {"no until", Value::dictionary({{"version", Value::string("2.0")}}), false},
    };
    for (const auto& c : cases) {
        if (c.record) {
            defaults.set(kRemindLaterKey, *c.record);
        } else {
            // Needed for the row without a record: the row before it stored one that snoozes, and
            // it would still be in force.
            defaults.remove(kRemindLaterKey);
        }
        EXPECT_EQ(u.isSnoozed("2.0", now), c.snoozed) << c.what;
    }
}

TEST_F(QtAppUpdaterTest, ChoicesAndTheEndOfACycleClearWhatIsPending) {
    QtAppUpdater& u = configuredUpdater();
    // The updater's callbacks are called directly with a hand-made item, so this test needs no
    // feed, no server and no start().
    pu::UpdateItem item;
    item.displayVersion = "2.0";
    platform::desktop::NotificationRequest banner;
    // The identifier under which the updater takes its banner back; another one would stay in the
    // delivered list.
    banner.identifier = "update-available";

    u.didMakeChoice(pu::UpdateChoice::dismiss, item, {});
    EXPECT_TRUE(defaults.dictionary(kRemindLaterKey));
    for (auto choice : {pu::UpdateChoice::install, pu::UpdateChoice::skip}) {
        // Writes a fresh reminder before install and before skip, so its absence afterwards is the
        // work of that choice.
        u.didMakeChoice(pu::UpdateChoice::dismiss, item, {});
        u.didMakeChoice(choice, item, {});
        EXPECT_EQ(defaults.object(kRemindLaterKey), std::nullopt);
    }

    // Both ways begin with a pending version and a banner on show, and either call alone has to
    // clear the two.
    for (int way = 0; way < 2; ++way) {
        u.pendingVersion.set("2.0");
        notifications.delivered = {banner};
        if (way == 0) u.didReceiveUserAttention(item);
        if (way == 1) u.willFinishUpdateSession();
        EXPECT_EQ(u.pendingVersion.get(), std::nullopt) << way;
        EXPECT_TRUE(notifications.delivered.empty()) << way;
    }

    // When the framework shows the update itself, nothing becomes pending.
    u.willHandleShowingUpdate(true, item, {});
    EXPECT_EQ(u.pendingVersion.get(), std::nullopt);
}

}  // namespace
}  // namespace tw::app
