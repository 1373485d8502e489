#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QPropertyAnimation>
#include <QTest>
#include <QWidget>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PopoverLayout.hpp"
#include "Tidewarden/ui/popover/NoticeStack.hpp"
#include "Tidewarden/ui/popover/PopoverView.hpp"
#include "Tidewarden/ui/statusitem/StatusItemController.hpp"
#include "platform/testing/FakeAppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::statusitem {
namespace {

class FakeStatusItemHost final : public StatusItemHost {
  public:
    void setLook(const StatusItemLook& look) override { looks.push_back(look); }
    void setToolTip(const QString& text) override { toolTip = text; }
    std::optional<QRect> iconGeometry() const override { return icon; }
    void showMenu(QMenu& menu, QPoint at) override {
        QStringList titles;
        for (auto* action : menu.actions()) titles << action->text();
        menus.push_back(titles);
        menuAt = at;
        shownMenu = &menu;
    }

    std::vector<StatusItemLook> looks;
    QString toolTip;
    std::optional<QRect> icon = QRect(600, 0, 22, 24);
    std::vector<QStringList> menus;
    QPoint menuAt;
    QMenu* shownMenu = nullptr;
};

// Content whose wanted size the test sets.
class SizedContent final : public QWidget {
  public:
    QSize sizeHint() const override { return wanted; }
    void setWanted(QSize size) {
        wanted = size;
        updateGeometry();
    }
    QSize wanted{360, 420};
};

class StatusItemControllerTest : public model::AppModelTest {
  protected:
    StatusItemControllerTest() {
        testing::qtApplication();
        make();
        liveViews = router.liveViewsChanged.subscribe([this] { ++routerChanges; });
    }
    ~StatusItemControllerTest() override {
        if (controller) controller->closePanel();
        controller.reset();
    }

    StatusItemController& makeController() {
        StatusItemController::Dependencies deps{host, router, updater, executor, {}, {}, {}, {}};
        deps.popoverContent = [this] {
            auto widget = std::make_unique<SizedContent>();
            content = widget.get();
            return widget;
        };
        deps.quit = [this] { ++quits; };
        deps.availableArea = [this](QPointF) { return std::optional<QRectF>(screen); };
        deps.translucentWindows = [this] { return composited; };
        controller = std::make_unique<StatusItemController>(*model, std::move(deps));
        return *controller;
    }

    // Lets the model's notices reach the controller and waits out the redraw pause.
    void settle() { QTest::qWait(StatusItemController::refreshDelayMs + 100); }

    FakeStatusItemHost host;
    SizedContent* content = nullptr;
    // 800 points of room below a 24-point bar.
    QRectF screen{0, 24, 1280, 800};
    int quits = 0;
    int routerChanges = 0;
    bool composited = true;
    platform::observe::Subscription liveViews;
    std::unique_ptr<StatusItemController> controller;
};

TEST_F(StatusItemControllerTest, DrawsOnceAtStartAndOnceForABurstOfChanges) {
    makeController();
    ASSERT_EQ(host.looks.size(), 1u);
    EXPECT_EQ(host.looks[0].percent, 0);
    EXPECT_FALSE(host.looks[0].badge);
    EXPECT_EQ(host.toolTip, "Tidewarden");

    model->preferences.modify([](auto& p) { p.menuBarStyle = model::MenuBarStyle::ring; });
    QTest::qWait(40);
    model->advice().recommendation.set(core::Recommendation::sailing);
    QTest::qWait(40);
    model->preferences.modify([](auto& p) { p.menuBarStyle = model::MenuBarStyle::appLogo; });
    QCoreApplication::processEvents();
    EXPECT_EQ(host.looks.size(), 1u) << "redrawn before the pause ended";
    settle();
    ASSERT_EQ(host.looks.size(), 2u);
    EXPECT_EQ(host.looks[1].style, model::MenuBarStyle::appLogo);
    EXPECT_TRUE(host.looks[1].badge);
    EXPECT_EQ(host.toolTip, "Tidewarden\nSuggestion: Turn on Drift");
}

TEST_F(StatusItemControllerTest, FollowsTheEngineReading) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64);
    reader->current.timeToFullMinutes = 150;
    model->preferences.modify([](auto& p) {
        p.menuBarExtras = {model::MenuBarExtra::timeRemaining};
        p.lowPowerTint = true;
    });
    model->powerModes().powerModes.set(
        core::PowerModeSettings{shared::PowerMode::automatic, shared::PowerMode::low});
    makeController();
    run(model->engine().tick());
    settle();
    const auto& look = host.looks.back();
    EXPECT_EQ(look.percent, 64);
    EXPECT_EQ(look.extras, std::vector<std::string>{"2h 30m"});
    EXPECT_TRUE(look.tinted);
    ASSERT_TRUE(look.status);
    EXPECT_TRUE(host.toolTip.endsWith(QString::fromUtf8(" — 64%"))) << host.toolTip.toStdString();

    model->preferences.modify([](auto& p) { p.lowPowerTint = false; });
    settle();
    EXPECT_FALSE(host.looks.back().tinted);
}

TEST_F(StatusItemControllerTest, LeftClickToggles) {
    makeController();
    const auto readsBefore = reader->readTimes.size();
    host.onLeftClick(QPoint(610, 10));
    ASSERT_TRUE(controller->panelVisible());
    EXPECT_TRUE(router.popoverVisible());
    EXPECT_TRUE(design::PopoverLayout::shared().isOpen());
    EXPECT_EQ(design::PopoverLayout::shared().maxHeight(), std::nullopt);
    EXPECT_EQ(controller->panel().geometry(), QRect(431, 30, 360, 420));
    pump();
    EXPECT_EQ(reader->readTimes.size(), readsBefore + 1) << "one tick for a fresh reading";

    host.onLeftClick(QPoint(610, 10));
    EXPECT_FALSE(controller->panelVisible());
    EXPECT_FALSE(router.popoverVisible());
    EXPECT_FALSE(design::PopoverLayout::shared().isOpen());
    host.onLeftClick(QPoint(610, 10));
    EXPECT_TRUE(controller->panelVisible()) << "a click after a toggle opens again";
}

TEST_F(StatusItemControllerTest, WaysOfClosing) {
    makeController();
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"Escape",
         [this] {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&controller->panel(), &escape);
         }},
        // Unlocked again below, so the next case opens the panel on an unlocked screen.
        {"the screen locks", [this] { router.setScreenLocked(true); }},
        {"another window becomes active",
         [this] {
             QWidget other;
             other.show();
             other.activateWindow();
             testing::runUntil([&] { return !controller->panelVisible(); }, 2000);
         }},
        {"right click", [this] { host.onRightClick(QPoint(610, 10)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.onLeftClick(QPoint(610, 10));
        ASSERT_TRUE(controller->panelVisible());
        c.close();
        testing::processEventsUntil([&] { return !controller->panelVisible(); }, 1000);
        EXPECT_FALSE(controller->panelVisible());
        EXPECT_FALSE(router.popoverVisible());
        EXPECT_FALSE(design::PopoverLayout::shared().isOpen());
        router.setScreenLocked(false);
        // Qt closes a popup itself when another window takes over; the next click may only
        // open it again once the guard against that same click has passed.
        QTest::qWait(StatusItemController::reopenGuardMs + 50);
    }
}

// The desktop may tell the application that it went inactive only after the panel has closed,
// and a busy application handles that news and the next click on the icon together: the panel
// that click opens stays open. Inactive while open, it closes.
TEST_F(StatusItemControllerTest, AnOpeningOutlivesADeactivationThatCameBeforeIt) {
    makeController();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    host.onLeftClick(QPoint(610, 10));
    controller->closePanel();
    Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
    host.onLeftClick(QPoint(610, 10));
    QTest::qWait(50);
    EXPECT_TRUE(controller->panelVisible()) << "the late news closed the new opening";

    Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !controller->panelVisible(); }, 1000));
}

TEST_F(StatusItemControllerTest, ClosingAHiddenPanelTellsNobody) {
    makeController();
    const int before = routerChanges;
    controller->closePanel();
    host.onRightClick(QPoint(610, 10));
    EXPECT_EQ(routerChanges, before);
    EXPECT_FALSE(design::PopoverLayout::shared().isOpen());
}

TEST_F(StatusItemControllerTest, PressOutsideThatReachesTheIconDoesNotReopen) {
    makeController();
    host.onLeftClick(QPoint(610, 10));
    // Qt closes a popup on a press outside it; the icon then hears the same click.
    controller->panel().close();
    EXPECT_FALSE(router.popoverVisible());
    host.onLeftClick(QPoint(610, 10));
    EXPECT_FALSE(controller->panelVisible());
    QTest::qWait(StatusItemController::reopenGuardMs + 50);
    host.onLeftClick(QPoint(610, 10));
    EXPECT_TRUE(controller->panelVisible());
}

TEST_F(StatusItemControllerTest, RightClickMenu) {
    makeController();
    host.onRightClick(QPoint(610, 10));
    ASSERT_EQ(host.menus.size(), 1u);
    EXPECT_EQ(host.menus[0], (QStringList{"Open Dashboard", "Settings…", "Check for Updates…", "",
                                          "Quit Tidewarden"}));
    EXPECT_EQ(host.menuAt, QPoint(610, 10));
    auto actions = host.shownMenu->actions();
    EXPECT_FALSE(actions[2]->isEnabled()) << "no update checker started";

    actions[0]->trigger();
    actions[1]->trigger();
    actions[4]->trigger();
    EXPECT_EQ(router.presented, (std::vector<std::optional<model::DashboardSection>>{
                                    std::nullopt, model::DashboardSection::general}));
    EXPECT_EQ(quits, 1);

    updater.started = true;
    host.onRightClick(QPoint(610, 10));
    actions = host.shownMenu->actions();
    ASSERT_TRUE(actions[2]->isEnabled());
    actions[2]->trigger();
    EXPECT_EQ(updater.checks(), 1);

    // A version found and not yet installed names the item.
    updater.pending = "2.0";
    host.onRightClick(QPoint(610, 10));
    ASSERT_EQ(host.menus.size(), 3u);
    EXPECT_EQ(host.menus[2][2], "Update to 2.0…");
    host.shownMenu->actions()[2]->trigger();
    EXPECT_EQ(updater.checks(), 2);
}

TEST_F(StatusItemControllerTest, BuildsThePopoverAtItsFirstOpeningOnly) {
    makeController();
    EXPECT_EQ(content, nullptr) << "the popover was built before anyone opened it";
    host.onLeftClick(QPoint(610, 10));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(controller->panel().content(), content);
    EXPECT_EQ(controller->panel().geometry(), QRect(431, 30, 360, 420));
    SizedContent* first = content;
    host.onLeftClick(QPoint(610, 10));
    host.onLeftClick(QPoint(610, 10));
    EXPECT_EQ(content, first) << "opened again, the popover was built anew";
    EXPECT_EQ(controller->panel().content(), first);
}

// Without a compositor a clear pixel shows black: the panel then paints the popover's background
// and is cut to its rounded shape; nor is a window's opacity drawn, so the panel shows at once
// instead of fading in. Each opening asks again, so a compositor that starts or stops while the
// application runs is followed from the next opening on.
TEST_F(StatusItemControllerTest, ThePanelIsOpaqueAndCutToShapeWhereTheDesktopDoesNotComposite) {
    makeController();
    composited = false;
    host.onLeftClick(QPoint(610, 10));
    StatusPanel& panel = controller->panel();
    EXPECT_FALSE(panel.translucent());
    EXPECT_FALSE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(panel.windowOpacity(), 1.0);
    EXPECT_TRUE(panel.findChildren<QPropertyAnimation*>().isEmpty()) << "a fade nobody sees runs";
    const QRegion mask = panel.mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_TRUE(mask.contains(QPoint(180, 200)));
    EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "the rounded corner is not cut out";
    EXPECT_FALSE(mask.contains(QPoint(359, 419)));
    // What the panel itself shows, the content aside, is the popover's background.
    panel.content()->hide();
    const QImage drawn = panel.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(180, 200).rgb(),
              design::Palette::background().resolve(&panel).rgb());

    host.onLeftClick(QPoint(610, 10));
    composited = true;
    host.onLeftClick(QPoint(610, 10));
    EXPECT_TRUE(panel.translucent());
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel.mask().isEmpty());
    // Where it is drawn, the panel fades in from clear.
    EXPECT_LT(panel.windowOpacity(), 1.0);
    EXPECT_FALSE(panel.findChildren<QPropertyAnimation*>().isEmpty());
}

TEST_F(StatusItemControllerTest, HeightCapAtShowAndWhenContentGrowsWhileOpen) {
    makeController();
    // Built at the first opening.
    host.onLeftClick(QPoint(610, 10));
    host.onLeftClick(QPoint(610, 10));
    content->setWanted(QSize(360, 900));
    host.onLeftClick(QPoint(610, 10));
    EXPECT_EQ(design::PopoverLayout::shared().maxHeight(), 786);
    EXPECT_EQ(controller->panel().height(), 786);
    host.onLeftClick(QPoint(610, 10));

    content->setWanted(QSize(360, 500));
    host.onLeftClick(QPoint(610, 10));
    EXPECT_EQ(design::PopoverLayout::shared().maxHeight(), std::nullopt);
    EXPECT_EQ(controller->panel().height(), 500);

    // A notice arrives while open: the content grows past the screen and is capped again,
    // instead of the panel's foot running off the screen.
    content->setWanted(QSize(360, 1000));
    testing::processEventsUntil([&] { return controller->contentSize().height() == 1000; }, 1000);
    EXPECT_EQ(design::PopoverLayout::shared().maxHeight(), 786);
    EXPECT_EQ(controller->panel().geometry(), QRect(431, 30, 360, 786));

    controller->contentSizeChanged(QSizeF(0, 300));
    EXPECT_EQ(controller->contentSize(), QSizeF(360, 1000));
}

// The real popover in the panel: a failed action's banner at its top is dismissed while the
// panel is open, and the panel takes the popover's new height at once, instead of keeping the old
// one with the cards below stretched into the gap until it is opened again; a banner that comes
// back grows it again.
TEST_F(StatusItemControllerTest, ThePanelFollowsThePopoverWhenABannerGoesOrComes) {
    platform::apps::FakeRunningApplications apps;
    platform::apps::FakeAppTerminator terminator{apps};
    popover::NoticeStack* stack = nullptr;
    StatusItemController::Dependencies deps{host, router, updater, executor, {}, {}, {}, {}};
    deps.popoverContent = [&] {
        popover::PopoverView::Places places;
        places.notices = [&] {
            auto widget = std::make_unique<popover::NoticeStack>(
                popover::NoticeStack::Dependencies{*model, {}, apps, terminator});
            stack = widget.get();
            return widget;
        };
        return std::make_unique<popover::PopoverView>(
            popover::PopoverView::Dependencies{*model, router, executor, [] {}}, std::move(places));
    };
    deps.availableArea = [this](QPointF) { return std::optional<QRectF>(screen); };
    deps.translucentWindows = [] { return true; };
    controller = std::make_unique<StatusItemController>(*model, std::move(deps));
    model->actionError.set("Discharge needs the power adapter connected.");
    host.onLeftClick(QPoint(610, 10));
    ASSERT_TRUE(controller->panelVisible());
    ASSERT_TRUE(stack);
    QCoreApplication::processEvents();
    const int withBanner = controller->panel().height();
    ASSERT_EQ(withBanner, controller->panel().content()->sizeHint().height());
    ASSERT_FALSE(stack->shown().empty());
    const int bannerHeight = stack->height();

    QAbstractButton* dismiss = nullptr;
    for (auto* button : stack->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Dismiss")) dismiss = button;
    }
    ASSERT_TRUE(dismiss);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    const int without = withBanner - bannerHeight - 10;  // the banner and the spacing after it
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return controller->panel().height() == without; }, 1000))
        << "the panel stayed " << controller->panel().height() << " high, not " << without;
    EXPECT_EQ(controller->panel().content()->height(), without);

    model->actionError.set("Discharge needs the power adapter connected.");
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return controller->panel().height() == withBanner; }, 1000))
        << "the panel stayed " << controller->panel().height() << " high, not " << withBanner;
}

TEST_F(StatusItemControllerTest, WithoutIconGeometryThePanelOpensAtTheClick) {
    host.icon.reset();
    makeController();
    host.onLeftClick(QPoint(1000, 790));
    // A bottom tray: no room below the click, so the panel opens above it.
    EXPECT_EQ(controller->panel().geometry(), QRect(821, 790 - 6 - 420, 360, 420));
}

}  // namespace
}  // namespace tw::statusitem
