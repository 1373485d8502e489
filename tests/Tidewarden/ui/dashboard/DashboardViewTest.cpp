/*
 * Drives a whole DashboardView over plain pages: changing sections, the header with its status
 * pill, scrolling to a focused group, widths and repaints. The fixture supplies a factory for each
 * section's page and records what was built. NavigationState is the state shared by the view and
 * the tests, changed by clicks, by selectSection or directly. A test sets it before make when
 * another section should open first, and calls settle when the outcome depends on events being
 * handled.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "../design/DesignApp.hpp"
#include "Tidewarden/ui/dashboard/DashboardView.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "support/qt/NamedChild.hpp"
#include "support/qt/PaintCount.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::dashboard {
namespace {

using model::SettingAnchor;
using tw::testing::child;
using tw::testing::optionalChild;

// A dashboard whose pages are plain widgets, counted as they are built; the charging page is
// tall, with the calibration group far down.
class DashboardViewTest : public ::testing::Test {
  protected:
    DashboardViewTest() {
        design::testing::designApp();
        for (DashboardSection section : model::kAllDashboardSections) {
            // The factory counts its call and keeps a QPointer to the page, which turns null once
            // the page is deleted. That is how a test sees that the view dropped it.
            places.pages[section] = [this, section]() -> QWidget* {
                ++built[section];
                auto* page = new QWidget;
                if (section == DashboardSection::charging) {
                    auto* column = new QVBoxLayout(page);
                    // Five groups of 400 come to at least 2000 points, far more than the 740 of
                    // the window, so this page has to scroll. The fourth group carries the anchor
                    // the focus tests aim at.
                    for (int i = 0; i < 5; ++i) {
                        auto* group = new QWidget(page);
                        group->setFixedHeight(400);
                        if (i == 3) group->setProperty(kSettingAnchorProperty, "calibration");
                        column->addWidget(group);
                    }
                }
                pages.push_back(page);
                return page;
            };
        }
        places.noticeStack = [] { return new QWidget; };
    }

    // Called by each test rather than by the constructor, so that the starting section can be set
    // beforehand.
    DashboardView& make() {
        view = std::make_unique<DashboardView>(navigation, places);
        view->resize(1180, 740);
        view->show();
        return *view;
    }
    // Handles events for at least the given milliseconds of real time. The check comes after the
    // pass, so settle() with 0 still makes one.
    void settle(int ms = 0) {
        QElapsedTimer timer;
        timer.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } while (timer.elapsed() < ms);
    }

    model::NavigationState navigation;
    DashboardPlaces places;
    std::map<DashboardSection, int> built;
    std::vector<QPointer<QWidget>> pages;
    // Declared last and so destroyed first, while navigation and the records the page factories
    // write to still exist.
    std::unique_ptr<DashboardView> view;
};

TEST_F(DashboardViewTest, EverySectionChangeBuildsANewPageAndDropsTheOld) {
    make();
    EXPECT_EQ(built[DashboardSection::overview], 1);
    child<design::NavItem>(view, std::string(rawValue(DashboardSection::history)) + "NavItem")
        ->click();
    // Model and buttons must agree straight after the click, before any events are handled.
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::history);
    EXPECT_TRUE(
        child<design::NavItem>(view, std::string(rawValue(DashboardSection::history)) + "NavItem")
            ->isActive());
    EXPECT_FALSE(
        child<design::NavItem>(view, std::string(rawValue(DashboardSection::overview)) + "NavItem")
            ->isActive());
    // The old page may outlive the change for a moment, so its deletion is checked only after a
    // pass of events.
    settle();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].isNull()) << "the overview page was not deleted";
    EXPECT_EQ(view->content()->page(), pages[1].data());

    // Steered from elsewhere (a menu, a deep link) the same happens.
    navigation.dashboardSection.set(DashboardSection::overview);
    settle();
    EXPECT_EQ(built[DashboardSection::overview], 2);
    EXPECT_TRUE(pages[1].isNull());
    // Choosing the section on screen again builds nothing.
    child<design::NavItem>(view, std::string(rawValue(DashboardSection::overview)) + "NavItem")
        ->click();
    settle();
    EXPECT_EQ(built[DashboardSection::overview], 2);
}

TEST_F(DashboardViewTest, OnlyTheOverviewGoesWithoutHeaderAndNotices) {
    make();
    for (DashboardSection section : model::kAllDashboardSections) {
        view->selectSection(section);
        const bool overview = section == DashboardSection::overview;
        // Comparing with overview tests both directions: the part is missing on the overview and
        // present in the other sections. The same form serves the notices and the scroll area.
        EXPECT_EQ(optionalChild<PageHeader>(*view, "pageHeader") == nullptr, overview)
            << rawValue(section);
        EXPECT_EQ(view->notices() == nullptr, overview) << rawValue(section);
        EXPECT_EQ(optionalChild<QScrollArea>(*view, "detailScroll") == nullptr, overview)
            << rawValue(section);
        if (!overview) {
            EXPECT_EQ(child<PageHeader>(view, "pageHeader")->titleLine()->text(),
                      sectionInfo(section, false).title);
        }
    }
}

TEST_F(DashboardViewTest, HeaderPillAndPowerSubtitleFollowTheModel) {
    // Set before make, so the view opens on the power page and its header is there from the start.
    navigation.dashboardSection.set(DashboardSection::power);
    make();
    EXPECT_EQ(optionalChild<design::StatusPill>(*view, "dashboardStatusPill"), nullptr)
        << "no pill before the first decision";
    EXPECT_EQ(child<PageHeader>(view, "pageHeader")->subtitleLine()->text().toStdString(),
              "Energy mode and keep awake");
    // One call brings both the pill, which reads Anchored for a hold at 80, and the longer
    // subtitle, on a page that is already shown.
    view->setStatus(core::ChargeStatus::holding(80), true);
    ASSERT_NE(optionalChild<design::StatusPill>(*view, "dashboardStatusPill"), nullptr);
    EXPECT_EQ(optionalChild<design::StatusPill>(*view, "dashboardStatusPill")->text().toStdString(),
              "Anchored");
    EXPECT_EQ(child<PageHeader>(view, "pageHeader")->subtitleLine()->text().toStdString(),
              "Energy mode, keep awake and MagSafe light");
    // A null status takes the pill away again instead of leaving the last one standing.
    view->setStatus(std::nullopt, true);
    EXPECT_EQ(optionalChild<design::StatusPill>(*view, "dashboardStatusPill"), nullptr);
}

TEST_F(DashboardViewTest, AFocusCentresItsGroupAfterTheDelayAndTheScroll) {
    // With motion on, the scroll takes time after the delay, hence the waits in real milliseconds
    // below.
    design::Motion::setEnabled(true);
    navigation.dashboardSection.set(DashboardSection::charging);
    make();
    settle();
    QScrollBar* bar = child<QScrollArea>(view, "detailScroll")->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    navigation.focus.set(SettingAnchor::calibration);
    // 100 ms ends short of the 150 ms delay; the 700 ms that follow cover its remainder and the
    // scroll itself.
    settle(100);
    EXPECT_EQ(bar->value(), 0) << "scrolled before the 150 ms delay";
    settle(700);
    QWidget* group = nullptr;
    // Finds the group by the property that the charging page's factory gave it.
    for (QWidget* w :
         child<QScrollArea>(view, "detailScroll")->widget()->findChildren<QWidget*>()) {
        if (w->property(kSettingAnchorProperty).toString() == "calibration") group = w;
    }
    ASSERT_NE(group, nullptr);
    // Measured in the viewport's coordinates, a centred group has its middle at half the
    // viewport's height. The tolerance of 2 leaves room for rounding.
    const int centre =
        group->mapTo(child<QScrollArea>(view, "detailScroll")->viewport(), group->rect().center())
            .y();
    EXPECT_NEAR(centre, child<QScrollArea>(view, "detailScroll")->viewport()->height() / 2, 2);

    // The same focus again is no change; clearing it scrolls nowhere either.
    bar->setValue(0);
    navigation.focus.set(SettingAnchor::calibration);
    settle(700);
    EXPECT_EQ(bar->value(), 0);
    navigation.focus.set(std::nullopt);
    settle(700);
    EXPECT_EQ(bar->value(), 0);
    design::Motion::setEnabled(false);
}

TEST_F(DashboardViewTest, OpeningAtAFocusScrollsTheNewPage) {
    make();
    // The focus arrives while the overview is on screen, which has no such group. The request has
    // to last until the charging page is built and then scroll that page.
    navigation.focus.set(SettingAnchor::calibration);
    navigation.dashboardSection.set(DashboardSection::charging);
    settle(400);
    ASSERT_NE(optionalChild<QScrollArea>(*view, "detailScroll"), nullptr);
    EXPECT_GT(child<QScrollArea>(view, "detailScroll")->verticalScrollBar()->value(), 0);
}

TEST_F(DashboardViewTest, NeverSmallerThanTheMinimumAndPagesStopAt1040) {
    navigation.dashboardSection.set(DashboardSection::history);
    make();
    EXPECT_EQ(view->minimumSize(), QSize(1180, 740));
    // Wider than a page may grow, so the page's limit decides the width and not the window.
    view->resize(1800, 1000);
    settle();
    // The limit takes in 24 points that do not belong to the content.
    EXPECT_EQ(view->content()->width(), DashboardView::kPageMaxWidth - 24);
}

TEST_F(DashboardViewTest, APageIsAsWideWithAScrollBarAsWithout) {
    navigation.dashboardSection.set(DashboardSection::history);
    make();
    settle();
    const QScrollBar* bar = child<QScrollArea>(view, "detailScroll")->verticalScrollBar();
    // The comparison means something only if this page fits and the next one scrolls, so both
    // conditions are asserted.
    ASSERT_EQ(bar->maximum(), 0) << "the history stand-in fits";
    // Width and right edge of the page without a scroll bar are the reference for the scrolling
    // page. The edge is mapped into the view, since the content's own coordinates would not show
    // it being shifted.
    const int fits = view->content()->width();
    const int fitsRight = view->content()->mapTo(view.get(), QPoint(fits, 0)).x();
    child<design::NavItem>(view, std::string(rawValue(DashboardSection::charging)) + "NavItem")
        ->click();
    settle();
    ASSERT_GT(child<QScrollArea>(view, "detailScroll")->verticalScrollBar()->maximum(), 0)
        << "the charging one scrolls";
    EXPECT_EQ(view->content()->width(), fits);
    // The content ends the page's margin before the window's edge, and the bar lies in it.
    EXPECT_EQ(view->content()->mapTo(view.get(), QPoint(view->content()->width(), 0)).x(),
              fitsRight);
    EXPECT_EQ(fitsRight, view->width() - DashboardView::kTrailingMargin);
    const QScrollBar* shown = child<QScrollArea>(view, "detailScroll")->verticalScrollBar();
    EXPECT_GE(shown->mapTo(view.get(), QPoint(0, 0)).x(), fitsRight);
}

// The page header's pill shows the kind of status only: a status whose figure changes (the
// temperature while cooling, at every tick) repaints nothing; another kind repaints the header.
TEST_F(DashboardViewTest, TheHeaderPillRepaintsOnlyForAnotherKindOfStatus) {
    navigation.dashboardSection.set(DashboardSection::power);
    make();
    view->setStatus(core::ChargeStatus{core::ChargeStatus::HeatProtection{41.3}}, true);
    // The first drawing has to be over before the counter is attached, or its paints would be
    // counted as repaints. So the test waits for the window to appear and for pending drawing to
    // finish.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    settle(20);
    ASSERT_TRUE(tw::testing::drawPending(view.get()));
    auto* header = child<PageHeader>(view, "pageHeader");
    tw::testing::PaintCount count(header);
    // From 41.3 to 41.6 only the figure changes and the kind stays the same, so the count must
    // remain 0.
    view->setStatus(core::ChargeStatus{core::ChargeStatus::HeatProtection{41.6}}, true);
    settle(20);
    ASSERT_TRUE(tw::testing::drawPending(view.get()));
    EXPECT_EQ(count.total(), 0) << count.seen();
    // A hold is another kind. It also proves that the counter notices a repaint, without which the
    // 0 above would say little.
    view->setStatus(core::ChargeStatus::holding(80), true);
    EXPECT_TRUE(tw::testing::processEventsUntil([&] { return count.total() > 0; }));
}

}  // namespace
}  // namespace tw::dashboard
