/*
 * Tests the outline that lights up around a card when the navigation's focus names its anchor, and
 * that goes dark 2 s later while clearing the request. The fixture puts two cards on a page and
 * gives each FocusTarget a clock backed by a ManualExecutor, so the waits end only when a test
 * calls advance. Tests set navigation.focus, move the clock and then read the outline's state and
 * the focus that is left.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "Tidewarden/ui/dashboard/DashboardView.hpp"
#include "Tidewarden/ui/dashboard/FocusTarget.hpp"
#include "Tidewarden/ui/design/DesignApp.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::dashboard {
namespace {

using model::SettingAnchor;

// Two cards on a page, each with its outline, waiting on a hand-driven clock.
class FocusTargetTest : public ::testing::Test {
  public:
    FocusTargetTest() { design::testing::designApp(); }

    // The target's jobs go to executor and wait there until advance reaches their time, so no test
    // sleeps. The function refers to the fixture and must not be called after it is gone.
    FocusClock clock() {
        return [this](double seconds, std::function<void()> job) {
            executor.postAfter(seconds, std::move(job));
        };
    }

    // Builds the page with a card for each anchor; shown at once unless told otherwise.
    void build(bool show = true) {
        page = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(page.get());
        column->setContentsMargins(20, 20, 20, 20);
        // An outline reaches 6 points beyond its card, so 18 between the cards and 20 at the
        // page's edges leave room for both.
        column->setSpacing(18);
        for (SettingAnchor anchor : {SettingAnchor::chargeLimit, SettingAnchor::sailing}) {
            auto* card = new QWidget(page.get());
            card->setFixedSize(300, 80);
            auto* button = new QPushButton(QStringLiteral("Act"), card);
            button->setGeometry(10, 10, 80, 30);
            column->addWidget(card);
            cards[anchor] = card;
            targets[anchor] = new FocusTarget(card, anchor, navigation, clock());
        }
        if (show) showPage();
    }
    void showPage() {
        page->resize(400, 300);
        page->show();
        QCoreApplication::processEvents();
    }
    // Runs the jobs that fall due, then the Qt events that may follow from them.
    void advance(double seconds) {
        executor.advance(seconds);
        QCoreApplication::processEvents();
    }
    // at throws for an anchor that build did not add, where the index operator would insert a null
    // pointer to be called through.
    bool lit(SettingAnchor anchor) { return targets.at(anchor)->isLit(); }

    platform::async::ManualExecutor executor;
    model::NavigationState navigation;
    std::unique_ptr<QWidget> page;
    // Plain pointers in both maps: the cards and their outlines belong to the page's widget tree
    // and end with it, so the entries must not be used after page is reset.
    std::map<SettingAnchor, QWidget*> cards;
    std::map<SettingAnchor, FocusTarget*> targets;
};

TEST_F(FocusTargetTest, CardCarriesItsAnchorForTheScroll) {
    build();
    EXPECT_EQ(cards[SettingAnchor::chargeLimit]->property(kSettingAnchorProperty).toString(),
              QStringLiteral("chargeLimit"));
    EXPECT_EQ(cards[SettingAnchor::sailing]->property(kSettingAnchorProperty).toString(),
              QStringLiteral("sailing"));
}

// Each row: how the request arrives, then which cards are lit right after it, which right
// after the first 2 s, and what the request reads then.
TEST_F(FocusTargetTest, LightingTable) {
    struct Step {
        double at;  // seconds since the start
        std::function<void(FocusTargetTest&)> act;
    };
    struct Case {
        const char* name;
        // The page is built before the focus either way. False only keeps it hidden until the
        // first step has run.
        bool builtBeforeFocus;
        std::vector<Step> steps;
        bool limitLitAtOnce;
        bool sailingLitAtOnce;
        // Counted from the start of the case, like Step::at, and not from the last step.
        double checkAt;
        bool limitLitThen;
        bool sailingLitThen;
        std::optional<SettingAnchor> focusThen;
    };
    // Makes a step that sets the focus when it is run, not when the table is filled.
    auto focus = [](std::optional<SettingAnchor> anchor) {
        return [anchor](FocusTargetTest& t) { t.navigation.focus.set(anchor); };
    };
    // With chargeLimit at 0 and sailing at 1.0, the first wait ends at 2.0 and must leave the
    // sailing request alone; that one ends by itself at 3.0. Setting chargeLimit again at 1.5
    // starts no new wait, so the card still goes dark at 2.0.
    const Case cases[] = {
        {"focus on a card on screen",
         true,
         {{0, focus(SettingAnchor::chargeLimit)}},
         true,
         false,
         2.0,
         false,
         false,
         std::nullopt},
        {"focus set before the page appears",
         false,
         {{0, focus(SettingAnchor::chargeLimit)}},
         true,
         false,
         2.0,
         false,
         false,
         std::nullopt},
        {"another anchor leaves this card dark",
         true,
         {{0, focus(SettingAnchor::sailing)}},
         false,
         true,
         1.0,
         false,
         true,
         SettingAnchor::sailing},
        {"a newer focus is kept by the first card's clearing",
         true,
         {{0, focus(SettingAnchor::chargeLimit)}, {1.0, focus(SettingAnchor::sailing)}},
         true,
         false,
         2.0,
         false,
         true,
         SettingAnchor::sailing},
        {"the newer one still clears itself later",
         true,
         {{0, focus(SettingAnchor::chargeLimit)}, {1.0, focus(SettingAnchor::sailing)}},
         true,
         false,
         3.0,
         false,
         false,
         std::nullopt},
        {"the same anchor again is not a change",
         true,
         {{0, focus(SettingAnchor::chargeLimit)}, {1.5, focus(SettingAnchor::chargeLimit)}},
         true,
         false,
         2.0,
         false,
         false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Navigation and executor serve all the rows, so each row has to start without a request.
        navigation.focus.set(std::nullopt);
        build(c.builtBeforeFocus);
        double now = 0;
        bool first = true;
        for (const Step& step : c.steps) {
            // Steps hold times since the start while advance takes a span, so steps at 0 and 1.0
            // move the clock by 0 and then by 1.0.
            advance(step.at - now);
            now = step.at;
            step.act(*this);
            // The focus was set while the page was hidden; showing the page now must light the
            // card.
            if (!c.builtBeforeFocus && first) showPage();
            QCoreApplication::processEvents();
            if (first) {
                EXPECT_EQ(lit(SettingAnchor::chargeLimit), c.limitLitAtOnce);
                EXPECT_EQ(lit(SettingAnchor::sailing), c.sailingLitAtOnce);
                first = false;
            }
        }
        advance(c.checkAt - now - 0.001);
        advance(0.001);
        EXPECT_EQ(lit(SettingAnchor::chargeLimit), c.limitLitThen);
        EXPECT_EQ(lit(SettingAnchor::sailing), c.sailingLitThen);
        EXPECT_EQ(navigation.focus.get(), c.focusThen);
        // Let every wait of this case end before the next one starts.
        advance(10);
        // Deleting the page takes the cards and outlines along, so the maps are emptied of
        // pointers that lead nowhere.
        page.reset();
        cards.clear();
        targets.clear();
    }
}

TEST_F(FocusTargetTest, StaysLitForTheWholeTwoSeconds) {
    build();
    navigation.focus.set(SettingAnchor::chargeLimit);
    // 1.999 and then 0.001 put the two groups of checks on either side of the 2 s end.
    advance(1.999);
    EXPECT_TRUE(lit(SettingAnchor::chargeLimit));
    EXPECT_DOUBLE_EQ(targets[SettingAnchor::chargeLimit]->glowOpacity(), 1.0);
    EXPECT_EQ(navigation.focus.get(), SettingAnchor::chargeLimit);
    advance(0.001);
    EXPECT_FALSE(lit(SettingAnchor::chargeLimit));
    EXPECT_DOUBLE_EQ(targets[SettingAnchor::chargeLimit]->glowOpacity(), 0.0);
}

TEST_F(FocusTargetTest, ACardGoneDuringTheWaitStillClearsItsRequest) {
    build();
    navigation.focus.set(SettingAnchor::chargeLimit);
    advance(1.0);
    // The card goes halfway through its wait, yet the request must still be cleared when the 2 s
    // are up.
    delete cards[SettingAnchor::chargeLimit];
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A plain processEvents outside a running event loop can leave deferred deletions waiting, so
    // they are sent here before the clock moves on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    advance(1.0);
    EXPECT_EQ(navigation.focus.get(), std::nullopt);
}

TEST_F(FocusTargetTest, OutlineSitsSixPointsOutsideAndLetsClicksThrough) {
    build();
    navigation.focus.set(SettingAnchor::chargeLimit);
    QWidget* card = cards[SettingAnchor::chargeLimit];
    FocusTarget* target = targets[SettingAnchor::chargeLimit];
    EXPECT_EQ(target->parentWidget(), card->parentWidget());
    // Six points on each side turn the card's 300 by 80 into an outline of 312 by 92.
    EXPECT_EQ(target->outlineRect(), card->geometry().adjusted(-6, -6, 6, 6));
    // Painting is clipped to the widget, so an outline reaching past its geometry would be cut
    // off.
    EXPECT_TRUE(target->geometry().contains(target->outlineRect()));
    EXPECT_TRUE(target->testAttribute(Qt::WA_TransparentForMouseEvents));
    // What the pointer finds over the card's button is the button, not the outline above it.
    auto* button = card->findChild<QPushButton*>();
    const QPoint centre = button->mapTo(page.get(), button->rect().center());
    // childAt passes over widgets that are transparent for the mouse, so this depends on the
    // attribute checked above.
    EXPECT_EQ(page->childAt(centre), button);
    // And the outline follows the card when the layout moves it.
    card->setFixedSize(320, 120);
    // The layout moves things through posted events, so the geometry is read only after they have
    // been handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(target->outlineRect(), card->geometry().adjusted(-6, -6, 6, 6));
    EXPECT_TRUE(target->geometry().contains(target->outlineRect()));
}

}  // namespace
}  // namespace tw::dashboard
