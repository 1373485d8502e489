/*
 * Checks the whole popover as a widget over a model from the shared fixture: its level, time and
 * limit labels, its cards, its height, its repainting and its footer. Most tests make the model,
 * build the view with makeView, change the model or the engine's reading, and call deliver()
 * before looking at the widgets. The largest allowed height, the open state and the motion switch
 * are shared by the whole process, so they are set explicitly where a test depends on them. The
 * tests on painting and pace run in real time and wait for conditions instead of expecting a
 * result on a given turn.
 */
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/FiguresPace.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PopoverLayout.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/popover/FooterButton.hpp"
#include "Tidewarden/ui/popover/PopoverView.hpp"
#include "Tidewarden/ui/popover/PowerFlowSection.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"
#include "support/qt/NamedChild.hpp"
#include "support/qt/PaintCount.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

using tw::testing::child;
using tw::testing::optionalChild;

using model::PopoverWidget;

// Holds the view and what it is given: a count of quit requests and a fixed answer on reduced
// motion for the live picture.
class PopoverViewTest : public model::AppModelTest {
  protected:
    PopoverViewTest() {
        testing::qtApplication();
        // The layout is shared by the process, so a cap left by another test would change the
        // heights measured here. It is cleared before and after each test.
        design::PopoverLayout::shared().setMaxHeight(std::nullopt);
    }
    ~PopoverViewTest() override {
        // The view goes first, while the model and reduceMotion, which its live picture was
        // handed, still exist. As a member declared before reduceMotion it would otherwise be
        // destroyed after it.
        view.reset();
        design::PopoverLayout::shared().setMaxHeight(std::nullopt);
    }

    PopoverView& makeView(PopoverView::Places places = {}) {
        // On a second call the new view is fully built before the old one is destroyed, so the two
        // exist side by side for a moment.
        view = std::make_unique<PopoverView>(
            PopoverView::Dependencies{*model, router, executor, [this] { ++quits; }},
            std::move(places));
        // Nothing else sizes the view here, so it takes the size it asks for.
        view->resize(view->sizeHint());
        return *view;
    }
    // Lets the model's notices reach the view.
    void deliver() {
        pump();
        QCoreApplication::processEvents();
    }
    static PopoverView::Factory section(const char* name) {
        return [name] {
            auto w = std::make_unique<QWidget>();
            w->setObjectName(name);
            w->setMinimumHeight(40);
            return w;
        };
    }

    // The live picture's section as the application builds it, over the model.
    PopoverView::Places livePicture() {
        PopoverView::Places places;
        places.sections[PopoverWidget::powerFlow] = [this]() -> std::unique_ptr<QWidget> {
            PowerFlowSection::Picture picture;
            picture.make = [this]() -> QWidget* {
                return new dashboard::LivePowerFlow(*model, true, reduceMotion);
            };
            picture.setActive = [](QWidget* flow, bool active) {
                // The cast holds because make, just above, returns nothing but a LivePowerFlow.
                static_cast<dashboard::LivePowerFlow*>(flow)->setActive(active);
            };
            return std::make_unique<PowerFlowSection>(design::PopoverLayout::shared(),
                                                      std::move(picture));
        };
        return places;
    }
    // One full step from battery to screen: the fake reader gets the level, the engine reads it in
    // a tick, and the change is delivered to the view. The Mac counts as plugged in and charging.
    void reading(int percent) {
        reader->current = testing::ScriptedBatteryReader::pluggedIn(percent, true);
        run(model->engine().tick());
        deliver();
    }

    std::unique_ptr<PopoverView> view;
    platform::qt::FixedReduceMotion reduceMotion;
    int quits = 0;
};

using tw::testing::PaintCount;

TEST_F(PopoverViewTest, BeforeTheFirstReading) {
    // The engine is not started, so there is no snapshot: the tiles are hidden and the pill is
    // absent, while the limit already comes from the settings.
    make();
    makeView();
    EXPECT_EQ(view->levelLabel()->text(), QString::fromUtf8("—"));
    EXPECT_EQ(child<design::TextLine>(view, "timeLabel")->text(), " ");
    EXPECT_TRUE(child<QWidget>(view, "tilesRow")->isHidden());
    EXPECT_EQ(optionalChild<design::StatusPill>(*view, "popoverStatusPill"), nullptr);
    EXPECT_EQ(child<design::ChargeBar>(view, "popoverChargeBar")->fields().percent, 0);
    EXPECT_EQ(child<design::TextLine>(view, "popoverLimitLabel")->text(), "Limit 80%");
}

TEST_F(PopoverViewTest, FollowsTheEngine) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64);
    makeAndStart();
    makeView();
    // The tick takes the reading and deliver() brings it to the view; both are needed before the
    // labels are read.
    run(model->engine().tick());
    deliver();
    EXPECT_EQ(view->levelLabel()->text(), "64%");
    EXPECT_FALSE(child<QWidget>(view, "tilesRow")->isHidden());
    ASSERT_NE(optionalChild<design::StatusPill>(*view, "popoverStatusPill"), nullptr);
    EXPECT_EQ(child<design::ChargeBar>(view, "popoverChargeBar")->fields().percent, 64);
}

TEST_F(PopoverViewTest, DraggedLimitShowsInAccentThenCommits) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64);
    makeAndStart();
    makeView();
    // Sends the bar's own signal in place of a drag. The label follows without a delivery, since a
    // draft stays within the view and does not reach the engine.
    Q_EMIT child<design::ChargeBar>(view, "popoverChargeBar")->drafted(90);
    EXPECT_EQ(child<design::TextLine>(view, "popoverLimitLabel")->text(), "Limit 90%");
    EXPECT_EQ(child<design::TextLine>(view, "popoverLimitLabel")
                  ->color()
                  .resolve(design::Appearance::light),
              design::Palette::accent().resolve(design::Appearance::light));

    // The end of the drag comes before the commit. With the draft gone the label returns to the
    // muted colour, and its 90 now comes from the engine's settings.
    Q_EMIT child<design::ChargeBar>(view, "popoverChargeBar")->drafted(std::nullopt);
    Q_EMIT child<design::ChargeBar>(view, "popoverChargeBar")->limitChanged(90);
    pump();
    deliver();
    EXPECT_EQ(model->engine().settings().get().chargeLimit, 90);
    EXPECT_EQ(child<design::TextLine>(view, "popoverLimitLabel")->text(), "Limit 90%");
    EXPECT_EQ(child<design::TextLine>(view, "popoverLimitLabel")
                  ->color()
                  .resolve(design::Appearance::light),
              design::Palette::textMuted().resolve(design::Appearance::light));
}

TEST_F(PopoverViewTest, SectionsFollowThePreferences) {
    make();
    model->preferences.modify([](auto& p) {
        p.popoverWidgets = {PopoverWidget::stats, PopoverWidget::modes, PopoverWidget::energy};
    });
    PopoverView::Places places;
    places.sections[PopoverWidget::modes] = section("modes");
    places.sections[PopoverWidget::stats] = section("stats");
    makeView(std::move(places));
    // Energy has no view yet, so it gets no card.
    EXPECT_EQ(view->shownSections(),
              (std::vector<PopoverWidget>{PopoverWidget::stats, PopoverWidget::modes}));
    // Remembered by address, to tell a moved card from one built again.
    const QWidget* modes = view->findChild<QWidget*>("modes");

    model->preferences.modify([](auto& p) {
        p.popoverWidgets = {PopoverWidget::modes, PopoverWidget::stats};
    });
    deliver();
    EXPECT_EQ(view->shownSections(),
              (std::vector<PopoverWidget>{PopoverWidget::modes, PopoverWidget::stats}));
    EXPECT_EQ(view->findChild<QWidget*>("modes"), modes) << "a reorder keeps the card";

    model->preferences.modify([](auto& p) { p.popoverWidgets = {}; });
    deliver();
    EXPECT_TRUE(view->shownSections().empty());
}

TEST_F(PopoverViewTest, ScrollsOnlyWhileCappedAndReportsItsWholeHeight) {
    make();
    model->preferences.modify([](auto& p) {
        p.popoverWidgets = {PopoverWidget::stats, PopoverWidget::modes};
    });
    PopoverView::Places places;
    places.sections[PopoverWidget::modes] = section("modes");
    places.sections[PopoverWidget::stats] = section("stats");
    makeView(std::move(places));
    // Measured before a cap is set, as the height to compare with later.
    const int ideal = view->sizeHint().height();
    EXPECT_FALSE(view->scrolls());

    design::PopoverLayout::shared().setMaxHeight(200);
    EXPECT_TRUE(view->scrolls());
    EXPECT_EQ(view->maximumHeight(), 200);
    // The cap goes to maximumHeight and leaves sizeHint alone. If the hint shrank as well, the
    // popover could no longer tell how much height it needs once the cap is lifted.
    EXPECT_EQ(view->sizeHint().height(), ideal) << "the cap must not shrink what it measures";
    design::PopoverLayout::shared().setMaxHeight(std::nullopt);
    EXPECT_FALSE(view->scrolls());
}

TEST_F(PopoverViewTest, AWrappedNoticeCountsAtThePopoversWidth) {
    make();
    makeView();
    // The height without a notice. The difference to the second view is then what the notice adds.
    const int bare = view->sizeHint().height();
    // Beside its symbol and button the message wraps onto more lines than the alert's own size
    // hint allows for; measured that way it would cut the cards below off the panel's bottom.
    const QString message = QString("The helper did not answer in time. ").repeated(5);
    auto alertOf = [message] {
        auto alert = std::make_unique<design::InlineAlert>(design::Tone::danger,
                                                           "exclamationmark.circle.fill",
                                                           QString("Couldn’t do that"), message);
        alert->addAction(
            new design::BrimButton("Dismiss", {design::BrimButtonKind::ghost, true, false}));
        return alert;
    };
    const auto probe = alertOf();
    // A notice gets the popover's width of 360 less 12 on each side, so 336.
    const int wrapped = probe->heightForWidth(PopoverView::kWidth - 24);
    // Makes sure the message really wraps higher than the hint says. Otherwise the check at the
    // end could pass with the wrong way of measuring.
    ASSERT_GT(wrapped, probe->sizeHint().height());

    PopoverView::Places places;
    places.notices = alertOf;
    makeView(std::move(places));
    // The 10 is the gap that comes with the added notice.
    EXPECT_EQ(view->sizeHint().height(), bare + wrapped + 10);
}

// While the panel is closed the popover follows the model but moves nothing: no animation, no
// running timer, no ticking picture.
TEST_F(PopoverViewTest, AHiddenPopoverStartsNoTimerOrAnimation) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64, true);
    make();
    model->preferences.modify([](auto& p) { p.popoverWidgets = {PopoverWidget::powerFlow}; });
    makeAndStart();
    design::PopoverLayout::shared().setOpen(false);
    // Motion is allowed, so if nothing moves it is because the popover is closed, not because
    // animation is off in general. It is switched off again at the end, as the setting outlives
    // the test.
    design::Motion::setEnabled(true);
    makeView(livePicture());
    for (int percent : {65, 66, 67}) reading(percent);
    EXPECT_TRUE(tw::testing::processEventsUntil([&] {
        return view->levelLabel()->text() == "67%";
    })) << "it follows the model while hidden";
    EXPECT_TRUE(view->findChildren<QAbstractAnimation*>().isEmpty());
    // Timers may exist, but none may be running.
    for (const QTimer* timer : view->findChildren<QTimer*>()) EXPECT_FALSE(timer->isActive());
    const auto* flow = view->findChild<dashboard::PowerFlowView*>();
    // The picture must have been built even though the popover is hidden, or the check that it
    // stands still would mean nothing.
    ASSERT_NE(flow, nullptr);
    EXPECT_FALSE(flow->isAnimating());
    design::Motion::setEnabled(false);
}

// A model change that alters nothing the popover shows repaints none of it; a new reading
// repaints what shows it.
TEST_F(PopoverViewTest, AnUnchangedReadingRepaintsNothing) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64, true);
    make();
    model->preferences.modify([](auto& p) { p.popoverWidgets = {PopoverWidget::powerFlow}; });
    makeAndStart();
    design::PopoverLayout::shared().setOpen(false);
    makeView(livePicture());
    // Brings the view to 64% before it is shown, so that the same reading later has nothing new to
    // draw.
    reading(64);
    view->show();
    // A window paints once it is exposed, and its first painting has to be over before counting
    // starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(tw::testing::drawPending(view.get()));

    PaintCount count(view.get());
    reading(64);
    ASSERT_TRUE(tw::testing::drawPending(view.get()));
    // On a failure the message tells what was painted.
    EXPECT_EQ(count.total(), 0) << count.seen();

    reading(65);
    // Waits instead of checking at once, because a figure may be held back until the pace allows
    // the next one.
    EXPECT_TRUE(
        tw::testing::processEventsUntil([&] { return view->levelLabel()->text() == "65%"; }));
    // The new figure is drawn after it is set, on a later turn.
    EXPECT_TRUE(tw::testing::processEventsUntil([&] { return count.total() > 0; }));
}

// Readings come faster than a person reads a figure when the Mac runs fast: the figures are
// drawn at most once a second, while what the user changed shows on the next turn.
TEST_F(PopoverViewTest, FiguresFollowTheReadingsAtAPersonsPaceAndTheLimitAtOnce) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64, true);
    makeAndStart();
    makeView();
    reading(64);
    ASSERT_TRUE(
        tw::testing::processEventsUntil([&] { return view->levelLabel()->text() == "64%"; }));
    // Lets the pace run out, with 100 ms to spare, so that the next reading need not wait for the
    // previous one.
    QTest::qWait(static_cast<int>(design::kFiguresPace.count()) + 100);

    // After a quiet spell a reading is drawn on the next turn.
    reading(65);
    EXPECT_EQ(view->levelLabel()->text(), "65%");
    QElapsedTimer sinceDrawn;
    // Started just after 65% was seen, so it measures slightly less than the time since the figure
    // was set.
    sinceDrawn.start();

    reading(66);
    // Sent right after a reading that has to wait, to show that the limit does not wait along with
    // it.
    Q_EMIT child<design::ChargeBar>(view, "popoverChargeBar")->limitChanged(90);
    pump();
    deliver();
    ASSERT_EQ(model->engine().settings().get().chargeLimit, 90);
    EXPECT_EQ(child<design::TextLine>(view, "popoverLimitLabel")->text(), "Limit 90%");
    // On a slow machine the pace may already be over by now and 66% rightly drawn, so this is
    // checked only while less than half of it has passed.
    if (sinceDrawn.elapsed() < design::kFiguresPace.count() / 2) {
        EXPECT_EQ(view->levelLabel()->text(), "65%") << "a figure drawn twice within the pace";
    }
    EXPECT_TRUE(
        tw::testing::processEventsUntil([&] { return view->levelLabel()->text() == "66%"; }));
    // A coarse timer may end the pace a twentieth early.
    EXPECT_GE(sinceDrawn.elapsed(), design::kFiguresPace.count() * 9 / 10);
}

TEST_F(PopoverViewTest, FooterButtons) {
    make();
    makeView();
    auto buttons = view->findChildren<QAbstractButton*>();
    auto byText = [&](const QString& t) {
        for (auto* b : buttons)
            if (b->text() == t) return b;
        // The cast gives both returns the same type, which the lambda needs to deduce its result.
        return static_cast<QAbstractButton*>(nullptr);
    };
    // The clicks below use the results directly, so both buttons must have been found.
    ASSERT_TRUE(byText("Dashboard") && byText("Settings"));
    byText("Dashboard")->click();
    byText("Settings")->click();
    // Dashboard opens without naming a section, so the router gets nullopt, while Settings asks
    // for the general one. The list also checks the order of the clicks.
    EXPECT_EQ(router.presented, (std::vector<std::optional<model::DashboardSection>>{
                                    std::nullopt, model::DashboardSection::general}));
    for (auto* b : buttons)
        if (b->toolTip() == "Quit Tidewarden") b->click();
    EXPECT_EQ(quits, 1);
}

TEST_F(PopoverViewTest, FooterLabelsShareTheRowBesideA32By30PowerButton) {
    make();
    makeView();
    // The layout gives the buttons their real sizes once the view is shown and Qt's events have
    // run.
    view->show();
    QCoreApplication::processEvents();
    const QAbstractButton* dashboard = child<popover::FooterButton>(view, "dashboardButton");
    const QAbstractButton* settings = child<popover::FooterButton>(view, "settingsButton");
    const QAbstractButton* quit = child<popover::FooterButton>(view, "quitButton");
    ASSERT_TRUE(dashboard && settings && quit);
    EXPECT_EQ(quit->size(), QSize(32, 30));
    EXPECT_EQ(dashboard->height(), 30);
    EXPECT_EQ(settings->height(), 30);
    // 336 less the 32 of the quit button and two gaps of 8 leaves 288, so 144 each. One pixel of
    // difference is allowed for an odd width.
    EXPECT_LE(std::abs(dashboard->width() - settings->width()), 1) << "the free width is shared";
    // The three fill the popover's inner width: 360 less 12 on each side, 8 between them.
    EXPECT_EQ(dashboard->width() + settings->width() + quit->width() + 2 * 8, 360 - 2 * 12);
    // The right edge of the quit button, in the view's coordinates, must be at 348, level with the
    // inner margin.
    EXPECT_EQ(quit->mapTo(view.get(), QPoint(quit->width(), 0)).x(), 360 - 12);
    // Medium at 11.875 pt, not a push button's plate.
    EXPECT_EQ(FooterButton::titleFont(), design::Typography::font(design::Face::medium, 11.875));
    EXPECT_EQ(dynamic_cast<const design::BrimButton*>(dashboard), nullptr);
}

}  // namespace
}  // namespace tw::popover
