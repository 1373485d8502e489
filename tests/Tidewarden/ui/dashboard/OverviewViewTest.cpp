/*
 * Drives the overview page as real Qt widgets and checks what it shows, what it stores and how
 * little work it does. Most tests go through the fixture: fakes are set first, open() starts the
 * model and shows the page, tickWith() feeds one reading through the engine, and settle() lets the
 * model's actor and Qt's event loop catch up with each other. Widgets are found by object name and
 * operated with clicks, drags and keys. A second group counts repaints, layout requests, history
 * reads and listeners, so that a hidden page or an unchanged value costs nothing.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "../../model/AppModelFixture.hpp"
#include "../design/DesignApp.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "Tidewarden/ui/dashboard/CalibrationCard.hpp"
#include "Tidewarden/ui/dashboard/ChargeControlCard.hpp"
#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"
#include "Tidewarden/ui/dashboard/OverviewView.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/FiguresPace.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "platform/qt/PacedRelay.hpp"
#include "support/qt/NamedChild.hpp"
#include "support/qt/PaintCount.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;
using tw::testing::optionalChild;

using model::PreferenceKey::liveWindowSeconds;

// The raw level equals the whole one, so the page shows the same figure whichever percentage
// source is chosen. The reading is charging at 12 V × 1 A = 12 W from a 96 W adapter, and tests
// change single fields from there.
core::BatterySnapshot pluggedIn(int percent = 70) {
    core::BatterySnapshot s;
    s.percent = percent;
    s.rawPercent = percent;
    s.isPluggedIn = true;
    s.isCharging = true;
    s.temperatureC = 30;
    s.voltageV = 12;
    s.amperageA = 1;
    s.designCapacity = 5000;
    s.maxCapacity = 4700;
    s.currentCapacity = 3300;
    s.adapter = core::AdapterInfo{96, 20, 4.8, {}, {}, {}, {}};
    return s;
}

// An overview page over a model made of fakes, on a hand-driven main actor.
class OverviewViewTest : public model::AppModelTest {
  protected:
    // Called before a widget is made, since Qt needs its application object before the first
    // QWidget.
    OverviewViewTest() { design::testing::designApp(); }
    // The page is built on the model and the navigation, which the base fixture holds, so it is
    // torn down first, while both are still whole.
    ~OverviewViewTest() override { view.reset(); }

    // The page in a dashboard window on screen, as the window router tells it, unless `seen`
    // is false (the screen locked, the window minimised).
    OverviewView& open(QSize size = {960, 700}, bool seen = true) {
        // A model is started only if there is none yet. Whatever shapes it, such as the helper's
        // status, the available keys or the history switch, therefore has to be set before the
        // first open().
        if (!model) makeAndStart();
        // Set before the page is made, so a page opened with `seen` false never has a moment in
        // which it believes itself visible.
        navigation.dashboardOnScreen.set(seen);
        view.reset(makeOverviewView(*model, navigation, DashboardHosts{}));
        view->resize(size);
        view->show();
        settle();
        return *view;
    }
    // Replaces the fake reader's snapshot and runs one whole engine tick, so the page gets the
    // reading by the same path as in the application and not by a direct call. The fake clock
    // doesn't move; a test that needs time to pass calls advance() as well.
    void tickWith(core::BatterySnapshot snapshot) {
        reader->current = snapshot;
        run(model->engine().tick());
        settle();
    }
    // Runs the model's main actor and Qt's events until both are quiet.
    void settle() {
        // Work on one side can queue work on the other: a changed model value posts a Qt event,
        // and a Qt event can start a task on the actor. One round would leave such follow-ups
        // waiting; the fixed number of rounds also keeps a repeating event from looping forever.
        for (int i = 0; i < 5; ++i) {
            pump();
            QCoreApplication::processEvents();
        }
    }

    std::unique_ptr<OverviewView> view;
};

TEST_F(OverviewViewTest, StopComesAndGoesWithTheModeAndEscapeTriggersIt) {
    helper->status = model::HelperStatus::running("1.0");
    open();
    tickWith(pluggedIn());
    // isHidden() tells whether the button itself was hidden, whatever the state of the window
    // around it.
    EXPECT_TRUE(child<design::BrimButton>(view, "overviewStopButton")->isHidden());
    child<design::BrimButton>(view, "fullSailButton")->click();
    settle();
    ASSERT_TRUE(model->engine().state().get().mode.is<core::ChargeMode::TopUp>());
    EXPECT_FALSE(child<design::BrimButton>(view, "overviewStopButton")->isHidden());

    view->activateWindow();
    // A window shortcut fires only in the active window, and activation arrives from the window
    // system later, so the key has to wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // The key goes to the window and not to the button, so the button can react only through its
    // shortcut.
    QTest::keyClick(view->windowHandle(), Qt::Key_Escape);
    // A shortcut presses the button visibly before it clicks.
    QTest::qWait(250);
    settle();
    EXPECT_TRUE(model->engine().state().get().mode.is<core::ChargeMode::Normal>());
    EXPECT_TRUE(child<design::BrimButton>(view, "overviewStopButton")->isHidden());
    // Gone with the button, Escape does nothing more.
    QTest::keyClick(view->windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(model->engine().state().get().mode.is<core::ChargeMode::Normal>());
}

TEST_F(OverviewViewTest, DischargeDisabledWithHelpWhereTheMacCannot) {
    // Offers the model just the key for the charging switch, which leaves it no way to switch the
    // adapter off. It is set before open(), because that is when the model is started.
    smcKeys = std::set<std::string>{std::string(smc::SMCKeys::chargingSwitch)};
    open();
    tickWith(pluggedIn());
    // A precondition: if the model thought it could discharge, the checks below would fail for a
    // reason that has nothing to do with the page.
    ASSERT_FALSE(model->canDischargePluggedIn.get());
    EXPECT_TRUE(child<design::DisabledWithHelp>(view, "dischargeHolder")->isShownDisabled());
    EXPECT_TRUE(child<design::DisabledWithHelp>(view, "dischargeHolder")
                    ->toolTip()
                    .contains(QString::fromUtf8(model::ChargeActions::cannotDischargeText.data())));
    // Topping up and pausing work without switching the adapter off, so they must stay available.
    EXPECT_TRUE(child<design::BrimButton>(view, "fullSailButton")->isEnabled());
    EXPECT_TRUE(child<design::BrimButton>(view, "pauseButton")->isEnabled());
    // The auto-discharge chip shows off and dimmed even when stored on.
    EXPECT_TRUE(child<design::DisabledWithHelp>(
                    child<dashboard::ChargeControlCard>(view, "chargeCard"), "autoDischargeHolder")
                    ->isShownDisabled());
    // The calibration start names the same reason.
    EXPECT_FALSE(
        child<design::BrimButton>(child<CalibrationCard>(view, "calibrationCard"), "startButton")
            ->isEnabled());
    EXPECT_TRUE(child<QWidget>(child<CalibrationCard>(view, "calibrationCard"), "startHolder")
                    ->toolTip()
                    .contains(QString::fromUtf8(model::ChargeActions::cannotDischargeText.data())));
}

TEST_F(OverviewViewTest, AnOddStoredWindowShowsFiveMinutesAndChoosingItStores300) {
    // 120 is none of the three windows on offer, so the picker has to fall back to 300 for
    // display.
    defaults.set(liveWindowSeconds, platform::defaults::Value::integer(120));
    open();
    EXPECT_EQ(child<design::BrimSegmented>(view, "windowPicker")->selection().toInt(), 300);
    const QRectF second = child<design::BrimSegmented>(view, "windowPicker")->segmentRects().at(1);
    // The second segment already looks selected, yet a click on it must still write: the stored
    // number goes from 120 to 300. A picker that reported only changes of selection would leave
    // the odd value in place.
    QTest::mouseClick(child<design::BrimSegmented>(view, "windowPicker"), Qt::LeftButton, {},
                      second.center().toPoint());
    EXPECT_EQ(defaults.integer(liveWindowSeconds), 300);
    // Measured again after the first click and not reused, in case the segments moved with the
    // selection.
    const QRectF first = child<design::BrimSegmented>(view, "windowPicker")->segmentRects().at(0);
    QTest::mouseClick(child<design::BrimSegmented>(view, "windowPicker"), Qt::LeftButton, {},
                      first.center().toPoint());
    EXPECT_EQ(defaults.integer(liveWindowSeconds), 60);
    EXPECT_EQ(view->window(), LiveWindow::oneMinute);
}

TEST_F(OverviewViewTest, LiveRowFillsATallWindowAndKeeps340InAShortOne) {
    // Tall enough that the other cards leave much height over; the live row must take it up, more
    // than 300 pixels above its minimum.
    open({1000, 1400});
    EXPECT_GT(child<QWidget>(view, "liveRow")->height(), OverviewView::kLiveRowMinimum + 300);
    view->resize(1000, 600);
    settle();
    EXPECT_EQ(child<QWidget>(view, "liveRow")->height(), OverviewView::kLiveRowMinimum);
    // In the short window the row keeps its minimum, so the content is taller than the view and
    // the page has to scroll.
    EXPECT_GT(child<QScrollArea>(view, "overviewScroll")->verticalScrollBar()->maximum(), 0);
}

TEST_F(OverviewViewTest, WorksWithoutAHistoryStore) {
    // Must come before open(), which starts the model with or without a store.
    withHistory = false;
    open();
    tickWith(pluggedIn());
    // Just over a minute, long enough for a poll to have come round twice if one were running
    // without a store.
    advance(61);
    settle();
    EXPECT_EQ(model->history(), nullptr);
    EXPECT_EQ(child<design::TabularLabel>(view, "chargeCardLevel")->text().toStdString(), "70%");
    // Built once from nothing, and never again: no samples ever came.
    EXPECT_EQ(child<dashboard::LiveChartsGrid>(view, "liveCharts")->dayRebuilds(), 1);
}

TEST_F(OverviewViewTest, ThePollRunsWhileShownAndStopsWhenThePageLeaves) {
    // Lets the background reads of the history finish during settle(); while held, they would stay
    // pending and the charts would never be rebuilt.
    holdBackground = false;
    open();
    ASSERT_NE(historyStore, nullptr);
    // Stamps the sample against the fake executor's clock, so "600 seconds ago" stays true however
    // far the test has advanced.
    auto sampleAt = [&](double secondsAgo, int percent) {
        core::BatterySample s;
        s.timestamp = addSeconds(executor.now(), -secondsAgo);
        s.percent = percent;
        historyStore->insert(s);
    };
    sampleAt(600, 60);
    // One second past the 30 s between two polls, so the stored sample has surely been looked for.
    advance(31);
    settle();
    const int whileShown = child<dashboard::LiveChartsGrid>(view, "liveCharts")->dayRebuilds();
    EXPECT_GE(whileShown, 1) << "the shown page did not load the day";

    view->hide();
    settle();
    // A new sample gives a poll something to find. Without it an unchanged count would prove
    // little, as a read that brings nothing new might not rebuild the charts.
    sampleAt(10, 61);
    // Room for three polls of 30 s, so a page that kept polling would show it.
    advance(95);
    settle();
    EXPECT_EQ(child<dashboard::LiveChartsGrid>(view, "liveCharts")->dayRebuilds(), whileShown)
        << "a hidden page kept polling";

    view->show();
    // One second is far less than a poll's wait, so the rebuild must come from the page being
    // shown again.
    advance(1);
    settle();
    EXPECT_GT(child<dashboard::LiveChartsGrid>(view, "liveCharts")->dayRebuilds(), whileShown);
}

// A locked screen (or a window off screen) stops the day's poll like a hidden page does; coming
// back reads the day once at once, not after the poll's wait.
TEST_F(OverviewViewTest, ThePollWaitsWhileTheScreenIsLockedAndReadsOnceAtUnlock) {
    // Both orders are tried, because a page opened behind a locked screen never started its poll,
    // while one locked later has to stop a running one.
    for (const bool lockedAtOpen : {false, true}) {
        SCOPED_TRACE(lockedAtOpen ? "locked when the page opened" : "locked while shown");
        holdBackground = false;
        open({960, 700}, !lockedAtOpen);
        ASSERT_NE(historyStore, nullptr);
        auto sampleAt = [&](double secondsAgo, int percent) {
            core::BatterySample s;
            s.timestamp = addSeconds(executor.now(), -secondsAgo);
            s.percent = percent;
            historyStore->insert(s);
        };
        sampleAt(600, 60);
        advance(31);
        settle();
        navigation.dashboardOnScreen.set(false);
        settle();
        // A baseline and not a fixed number: the day may have been read before the lock in one
        // pass and not in the other, and what matters is the difference from here on.
        const int beforeLock = child<dashboard::LiveChartsGrid>(view, "liveCharts")->dayRebuilds();

        sampleAt(10, 61);
        advance(95);
        settle();
        EXPECT_EQ(child<dashboard::LiveChartsGrid>(view, "liveCharts")->dayRebuilds(), beforeLock)
            << "the poll ran while locked";

        // With background work held back, the reads started by the unlock stay in the queue and
        // can be counted. Exactly one is allowed; two would mean that the return and the restarted
        // poll each asked for the day.
        holdBackground = true;
        navigation.dashboardOnScreen.set(true);
        settle();
        EXPECT_EQ(background.pending(), 1u) << "the unlock reads the day once";
        // Released again, the single read finishes and the charts are rebuilt once from the sample
        // stored during the lock.
        holdBackground = false;
        settle();
        EXPECT_EQ(child<dashboard::LiveChartsGrid>(view, "liveCharts")->dayRebuilds(),
                  beforeLock + 1);
        // One second short of the next poll: the read at unlock must restart the wait, not come on
        // top of a poll already due.
        advance(29);
        settle();
        EXPECT_EQ(child<dashboard::LiveChartsGrid>(view, "liveCharts")->dayRebuilds(),
                  beforeLock + 1)
            << "read again before 30 s";
        // The page goes before the model it listens to. With the model gone as well, open() starts
        // a new one on the next pass.
        view.reset();
        model.reset();
    }
}

// Names the widgets of a tree that were asked to lay out their children again, leaving out
// those inside `apart`.
class LayoutRequests final : public QObject {
  public:
    LayoutRequests(QWidget* root, QWidget* apart) {
        root->installEventFilter(this);
        // The search goes through the whole tree and not just the direct children. Both `apart`
        // itself and what lies inside it are skipped.
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (w != apart && !apart->isAncestorOf(w)) w->installEventFilter(this);
        }
    }
    // Collects class and object names in order of arrival, so a failed comparison with "" prints
    // which widgets were laid out.
    std::string seen;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            seen += std::string(watched->metaObject()->className()) + " " +
                    watched->objectName().toStdString() + "; ";
        }
        // Watching only: returning true would swallow the event and stop the very layout that is
        // being observed.
        return false;
    }
};

// A live tick changes figures in place: however the readings move, the page is not laid out
// again. The charge card, whose next-step text changes its width, lays out only itself.
TEST_F(OverviewViewTest, ALiveTickDoesNotLayOutThePageAgain) {
    router.windows[std::string(model::kDashboardWindow)] = true;
    open({1180, 740});
    // Two readings go through before anything is watched, so the layout caused by the first
    // figures replacing the dashes is over by then.
    tickWith(pluggedIn());
    advance(1);
    tickWith(pluggedIn());
    struct Case {
        const char* what;
        std::function<void(core::BatterySnapshot&)> change;
    };
    const std::vector<Case> table = {
        {"the same reading", [](auto&) {}},
        {"a level a percent higher", [](auto& s) { s.percent = s.rawPercent = 71; }},
        {"a warmer battery", [](auto& s) { s.temperatureC = 31.4; }},
        {"a stronger current", [](auto& s) { s.amperageA = 1.35; }},
        {"a weaker adapter", [](auto& s) { s.adapter->watts = 67; }},
    };
    for (const auto& c : table) {
        // Starts from the plain reading each time, so a case also undoes the one before it: the
        // warmer battery arrives together with the level going back from 71 to 70. Neither
        // direction may cause a layout.
        auto snapshot = pluggedIn();
        c.change(snapshot);
        // Made after the warm-up and afresh in each pass, so a request is charged to the case that
        // caused it.
        LayoutRequests requests(view.get(),
                                child<dashboard::ChargeControlCard>(view, "chargeCard"));
        advance(1);
        tickWith(snapshot);
        EXPECT_EQ(requests.seen, "") << c.what;
    }
}

// A page nobody sees is not refreshed; it catches up as it comes back.
TEST_F(OverviewViewTest, AHiddenPageCatchesUpWhenItShowsAgain) {
    open();
    tickWith(pluggedIn(70));
    EXPECT_EQ(child<design::TabularLabel>(view, "chargeCardLevel")->text().toStdString(), "70%");
    view->hide();
    settle();
    tickWith(pluggedIn(64));
    // The label still holds the old figure: the engine has already taken the 64, but the hidden
    // page did no work for it.
    EXPECT_EQ(child<design::TabularLabel>(view, "chargeCardLevel")->text().toStdString(), "70%");
    view->show();
    settle();
    EXPECT_EQ(child<design::TabularLabel>(view, "chargeCardLevel")->text().toStdString(), "64%");
}

TEST_F(OverviewViewTest, ChargeCardDragsAndCommitsTheLimit) {
    open();
    tickWith(pluggedIn());
    ChargeControlCard* card = child<dashboard::ChargeControlCard>(view, "chargeCard");
    EXPECT_EQ(child<design::TextLine>(card, "chargeCardLimit")->text().toStdString(), "Limit 80%");
    design::ChargeBar* bar = child<design::ChargeBar>(card, "chargeCardBar");
    const int y = bar->height() / 2;
    // Turns a percentage into a position along the bar: on a bar 400 pixels wide, 65 gives x =
    // 260.
    auto xFor = [&](int percent) { return static_cast<int>(bar->width() * (percent / 100.0)); };
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(xFor(80), y));
    QTest::mouseMove(bar, QPoint(xFor(65), y));
    // The draft exists only while the button is held. During the drag the label shows it, and the
    // engine still has the old limit.
    ASSERT_TRUE(card->draft());
    // Compared with the draft and not with 65, because pixel positions are whole numbers and the
    // bar decides which percentage a position means.
    EXPECT_EQ(child<design::TextLine>(card, "chargeCardLimit")->text(),
              QStringLiteral("Limit %1%").arg(*card->draft()));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(xFor(65), y));
    // The release starts the commit; the engine and the page take it up only as the events are
    // worked through.
    settle();
    EXPECT_FALSE(card->draft());
    const int committed = model->engine().settings().get().chargeLimit;
    // Moved away from 80 is all that is asked, for the same reason; the label must then show
    // whatever was really stored.
    EXPECT_NE(committed, 80);
    EXPECT_EQ(child<design::TextLine>(card, "chargeCardLimit")->text(),
              QStringLiteral("Limit %1%").arg(committed));
}

TEST_F(OverviewViewTest, CalibrationCardFollowsTheRunningSteps) {
    // Calibration is started through the running helper, so it must be in place before the model
    // is.
    helper->status = model::HelperStatus::running("1.0");
    open();
    tickWith(pluggedIn());
    CalibrationCard* card = child<CalibrationCard>(view, "calibrationCard");
    EXPECT_FALSE(card->isCalibrating());
    ASSERT_TRUE(child<design::BrimButton>(card, "startButton")->isEnabled());
    child<design::BrimButton>(card, "startButton")->click();
    settle();
    ASSERT_TRUE(card->isCalibrating());
    EXPECT_FALSE(child<design::BrimButton>(card, "calibrationStopButton")->isHidden());
    EXPECT_TRUE(child<CalibrationStepRow>(card, "stepRow0")->isCurrent());
    EXPECT_EQ(child<CalibrationStepRow>(card, "stepRow0")->detail(),
              QStringLiteral("Now 70%, charging to 100%"));
    // Only the step in progress carries a live text; the ones still to come have none, not an
    // empty one.
    EXPECT_FALSE(child<CalibrationStepRow>(card, "stepRow1")->detail());
    child<design::BrimButton>(card, "calibrationStopButton")->click();
    settle();
    EXPECT_FALSE(card->isCalibrating());
}

// Each card of the page draws again only when what it shows changed: an input that differs only
// in what no card shows (a new reading's time, the clock) repaints nothing, and a changed value
// repaints the card that shows it.
TEST_F(OverviewViewTest, EachCardRepaintsOnlyWhenWhatItShowsChanged) {
    // Built directly, without a model, so the test decides the whole input and no tick or clock
    // can cause a repaint of its own.
    OverviewView page(defaults, OverviewActions{}, OverviewPlaces{});
    page.resize(1180, 740);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    OverviewInput base;
    base.snapshot = pluggedIn();
    base.snapshot->timestamp = at(0);
    base.snapshot->cycleCount = 120;
    base.decision = core::ChargeDecision{};
    base.decision->status = core::ChargeStatus::charging(80);
    base.healthText = "94.0%";
    base.now = at(0);
    LiveChartsInput charts;
    charts.system = core::TimedRing<core::SystemSample>(900);
    // Twenty samples, one a second from 0 to 19, so the newest matches latestReading and the
    // charts' own clock below.
    for (int i = 0; i < 20; ++i) charts.system.append({at(i), 31.0, 12.0, 30.0, 18.0}, at(i));
    charts.latestReading = at(19);
    charts.snapshot = base.snapshot;
    charts.now = at(19);

    struct Case {
        const char* card;
        std::function<void(OverviewInput&, LiveChartsInput&)> change;
    };
    // One change per card, chosen so that the named card has to show it. The header reacts to the
    // decision and the charts to a new sample; the others react to a field of the reading or the
    // settings.
    const std::vector<Case> table = {
        {"overviewHeader",
         [](auto& in, auto&) { in.decision->status = core::ChargeStatus::holding(80); }},
        {"liveStrip", [](auto& in, auto&) { in.snapshot->temperatureC = 33.5; }},
        {"chargeCard", [](auto& in, auto&) { in.snapshot->percent = 71; }},
        {"healthCard", [](auto& in, auto&) { in.snapshot->cycleCount = 121; }},
        {"adapterCard", [](auto& in, auto&) { in.snapshot->adapter->voltageV = 15; }},
        {"calibrationCard",
         [this](auto& in, auto&) { in.settings.lastCalibrationDate = at(-86400); }},
        {"liveCharts",
         [this](auto&, auto& ch) {
             ch.system.append({at(20), 33.0, 12.0, 30.0, 18.0}, at(20));
             ch.latestReading = at(20);
         }},
    };
    // Has to contain every name used in the table: looking up a missing one in the map of counters
    // would insert a null pointer, which the last check would then follow.
    const QStringList cards = {"overviewHeader", "liveStrip",       "chargeCard", "healthCard",
                               "adapterCard",    "calibrationCard", "liveCharts"};
    for (const auto& c : table) {
        SCOPED_TRACE(c.card);
        // Puts the page back to the common starting point, undoing the change of the case before.
        page.setInput(base);
        page.setLiveCharts(charts);
        // Finishes that drawing before the counters are attached, or the repaint caused by the
        // reset would be counted against the next step.
        ASSERT_TRUE(tw::testing::drawPending(&page));
        std::map<QString, std::unique_ptr<tw::testing::PaintCount>> counts;
        for (const QString& name : cards) {
            counts[name] =
                std::make_unique<tw::testing::PaintCount>(child<QWidget>(page, name.toStdString()));
        }

        // The same values from a later reading, a second later.
        OverviewInput same = base;
        same.snapshot->timestamp = at(1);
        same.now = at(1);
        LiveChartsInput sameCharts = charts;
        // The charts' clock moves to 20 while the latest reading stays at 19: time alone, with no
        // new sample, must not draw them again.
        sameCharts.now = at(20);
        page.setInput(same);
        page.setLiveCharts(sameCharts);
        ASSERT_TRUE(tw::testing::drawPending(&page));
        for (const auto& [name, count] : counts) {
            EXPECT_EQ(count->total(), 0) << name.toStdString() << ": " << count->seen();
        }

        // Taken from the later input and not from the base, so the step about to be made differs
        // from what the page last received in the one field alone.
        OverviewInput changed = same;
        LiveChartsInput changedCharts = sameCharts;
        c.change(changed, changedCharts);
        page.setInput(changed);
        page.setLiveCharts(changedCharts);
        // Waits, because a repaint may come a few event rounds later. It asks only that the named
        // card was drawn; it makes no claim about the others, which may share the changed value.
        EXPECT_TRUE(tw::testing::processEventsUntil([&] { return counts[c.card]->total() > 0; }));
    }
}

// Readings come faster than a person reads a figure when the Mac runs fast: the page draws them
// at most once per pace, while what the user changed shows on the next turn.
TEST_F(OverviewViewTest, FiguresFollowTheReadingsAtAPersonsPaceAndTheLimitAtOnce) {
    open();
    const auto level = [this] {
        return child<design::TabularLabel>(view, "chargeCardLevel")->text().toStdString();
    };
    tickWith(pluggedIn(64));
    ASSERT_TRUE(tw::testing::processEventsUntil([&] { return level() == "64%"; }));
    // The pace runs on real time and not on the fake clock, so it has to be waited out. The extra
    // 100 ms leaves room for a late timer.
    QTest::qWait(static_cast<int>(design::kFiguresPace.count()) + 100);

    // After a quiet spell a reading is drawn on the next turn.
    advance(1);
    tickWith(pluggedIn(65));
    EXPECT_EQ(level(), "65%");
    // Started once the 65 is on screen, so it measures how long the next figure is held back.
    QElapsedTimer sinceDrawn;
    sinceDrawn.start();

    advance(1);
    // This reading falls inside the pace opened by the 65 and must wait, while the limit set right
    // after it is the user's own change and must not.
    tickWith(pluggedIn(66));
    run(model->chargeActions().applyChargeLimit(90));
    settle();
    ASSERT_EQ(model->engine().settings().get().chargeLimit, 90);
    EXPECT_EQ(child<design::TextLine>(view, "chargeCardLimit")->text().toStdString(), "Limit 90%");
    // On a slow machine the pace may really have ended by now, and then 66 would be right. The
    // check is made only while well inside it.
    if (sinceDrawn.elapsed() < design::kFiguresPace.count() / 2) {
        EXPECT_EQ(level(), "65%") << "a figure drawn twice within the pace";
    }
    EXPECT_TRUE(tw::testing::processEventsUntil([&] { return level() == "66%"; }));
    // A coarse timer may end the pace a twentieth early.
    EXPECT_GE(sinceDrawn.elapsed(), design::kFiguresPace.count() * 9 / 10);
}

// A page nobody sees keeps no relay, so no pace runs a timer for it; it listens again, and
// catches up, when it is seen.
TEST_F(OverviewViewTest, APageNobodySeesListensToNothing) {
    open();
    // Counts the relay objects under the page: one while it is seen, none otherwise. An idle relay
    // left behind would be caught too.
    const auto relays = [this] { return view->findChildren<platform::qt::PacedRelay*>().size(); };
    EXPECT_EQ(relays(), 1);
    navigation.dashboardOnScreen.set(false);
    settle();
    EXPECT_EQ(relays(), 0);
    tickWith(pluggedIn(61));
    // The reading reached the engine but not the label, which shows that the page has really
    // stopped listening.
    EXPECT_NE(child<design::TabularLabel>(view, "chargeCardLevel")->text().toStdString(), "61%");
    navigation.dashboardOnScreen.set(true);
    settle();
    EXPECT_EQ(relays(), 1);
    EXPECT_EQ(child<design::TabularLabel>(view, "chargeCardLevel")->text().toStdString(), "61%");
    // The other way of not being seen: the screen is still marked as on, but the page itself is
    // hidden, and the relay has to go here as well.
    view->hide();
    settle();
    EXPECT_EQ(relays(), 0);
}

}  // namespace
}  // namespace tw::dashboard

namespace tw::dashboard {
namespace {

// The window's content as the router builds it: the overview over the model, and the header's
// pill following the engine's decisions on a section page.
TEST_F(OverviewViewTest, TheRoutersContentFollowsTheModel) {
    makeAndStart();
    // Yields a function that makes the content when it is called, as the router does when it opens
    // the window. The model and navigation are passed in by the fixture, and the window made below
    // is destroyed before them, at the end of the test.
    auto content = dashboardContent(*model, navigation, DashboardHosts{});
    std::unique_ptr<QWidget> window = content();
    auto* dashboard = dynamic_cast<DashboardView*>(window.get());
    ASSERT_NE(dashboard, nullptr);
    EXPECT_NE(dynamic_cast<OverviewView*>(dashboard->content()->page()), nullptr);
    // The pill belongs to the header of a section page, so the test leaves the overview, checked
    // just above as the first page, before looking for it.
    dashboard->selectSection(DashboardSection::history);
    settle();
    tickWith(pluggedIn());
    ASSERT_NE(optionalChild<design::StatusPill>(*dashboard, "dashboardStatusPill"), nullptr);
    EXPECT_EQ(
        optionalChild<design::StatusPill>(*dashboard, "dashboardStatusPill")->text().toStdString(),
        "Charging");
    // A full unplugging: plug, charging flag and adapter details all go, so nothing left in the
    // reading still points to a charger.
    core::BatterySnapshot unplugged = pluggedIn();
    unplugged.isPluggedIn = false;
    unplugged.isCharging = false;
    unplugged.adapter.reset();
    tickWith(unplugged);
    // Looked up again instead of keeping the first pointer, so the test doesn't rely on the pill
    // staying the same widget when the status changes.
    ASSERT_NE(optionalChild<design::StatusPill>(*dashboard, "dashboardStatusPill"), nullptr);
    EXPECT_EQ(
        optionalChild<design::StatusPill>(*dashboard, "dashboardStatusPill")->text().toStdString(),
        "On battery");
}

}  // namespace
}  // namespace tw::dashboard
