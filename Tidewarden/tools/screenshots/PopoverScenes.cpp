// The popover as the menu-bar item shows it: before the first reading, charging with its default
// sections, every section at once, calibrating, with a suggestion, with the Mac stopped, capped to
// a short screen, a long explanation, the notices of every kind, and its panel after a banner was
// dismissed while open.

#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "Tidewarden/model/QuietWorld.hpp"
#include "Tidewarden/tools/screenshots/SceneModel.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/RecommendationBar.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PopoverLayout.hpp"
#include "Tidewarden/ui/popover/ModesSection.hpp"
#include "Tidewarden/ui/popover/NoticeStack.hpp"
#include "Tidewarden/ui/popover/PopoverView.hpp"
#include "Tidewarden/ui/popover/PowerFlowSection.hpp"
#include "Tidewarden/ui/popover/PowerModeSection.hpp"
#include "Tidewarden/ui/popover/QuickActionsSection.hpp"
#include "Tidewarden/ui/popover/SleepControlSection.hpp"
#include "Tidewarden/ui/popover/StatsSection.hpp"
#include "Tidewarden/ui/statusitem/StatusItemController.hpp"
#include "platform/apps/AppTerminator.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/FakeAppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace tw::screenshots {
namespace {

using model::PopoverWidget;
using popover::PopoverView;

// Goes through whole Unix seconds, so a fraction of a second in `at` is dropped.
Date dateOf(const QDateTime& at) {
    return dateFromUnixSeconds(static_cast<double>(at.toSecsSinceEpoch()));
}

// Only the level and the charging flag vary between scenes. The adapter stays connected either
// way, so `charging` false gives a battery held on mains power, not one running down.
core::BatterySnapshot reading(const SceneContext& context, int percent, bool charging) {
    core::BatterySnapshot s;
    s.timestamp = dateOf(context.now);
    s.percent = percent;
    // 64 becomes 64.4, which still rounds to the whole percent shown beside it.
    s.rawPercent = percent + 0.4;
    s.isPluggedIn = true;
    s.isCharging = charging;
    s.temperatureC = 31.4;
    s.voltageV = 12.62;
    s.amperageA = charging ? 1.84 : 0.02;
    s.cycleCount = 214;
    s.designCapacity = 4563;
    s.maxCapacity = 4187;
    // Multiplies before dividing, as `percent / 100` alone would be 0 in whole numbers. At 64%
    // this is 267968 / 100, cut to 2679.
    s.currentCapacity = 4187 * percent / 100;
    // Only a charging battery has a time to full; otherwise the value is absent, not zero.
    s.timeToFullMinutes = charging ? std::optional(48) : std::nullopt;
    s.condition = "Normal";
    // Kept in step with the capacities above: 4187 of 4563 is 91.8%, rounded to 92. Change them
    // together.
    s.macOSHealthPercent = 92;
    core::AdapterInfo adapter;
    adapter.watts = 96;
    // 20.2 V at 4.7 A is about 95 W, just inside the adapter's 96.
    adapter.voltageV = 20.2;
    adapter.currentA = 4.7;
    s.adapter = adapter;
    s.systemPowerW = 11.6;
    s.adapterPowerW = 33.0;
    return s;
}

// The popover over a still model, with the window router and quitting doing nothing.
class PopoverFrame final : public QWidget {
  public:
    // What sets one scene apart. `prepare` may be left empty, and without a `cap` the frame takes
    // the height its view asks for.
    struct Setup {
        std::vector<PopoverWidget> widgets;
        std::function<void(SceneModel&)> prepare;
        std::optional<double> cap;
    };

    // The model is brought to its final state before the view is built, so the view starts from
    // the finished picture. `prepare` runs after the defaults set here, which lets a scene replace
    // them, as the stopped Mac does with the helper's status.
    explicit PopoverFrame(Setup setup) : cap_(setup.cap) {
        model_.model().preferences.modify([&](auto& p) { p.popoverWidgets = setup.widgets; });
        // A running helper, so only the notices a scene asks for show.
        model_.model().helperStatus.set(model::HelperStatus::running("1.0"));
        model_.model().engine().adapterSwitchSupported = true;
        if (setup.prepare) setup.prepare(model_);
        // The layout is shared by every popover in the process, so this also clears a cap when the
        // scene has none. It is set ahead of the view so that the view is built under it.
        design::PopoverLayout::shared().setMaxHeight(cap_);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new PopoverView({model_.model(), windows_, executor_, [] {}}, places());
        layout->addWidget(view_);
        // Lets show() run the usual polish and layout work without a window appearing on the
        // desktop.
        setAttribute(Qt::WA_DontShowOnScreen);
        show();
        // Handling one event can post another, such as a new layout request, so a single pass may
        // leave the view half arranged. The count is fixed, so this can't hang on a view that
        // keeps posting.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        if (!cap_) resize(view_->sizeHint());
    }
    ~PopoverFrame() override {
        // Lifts the shared cap again, or the next popover built in this process would inherit it.
        if (cap_) design::PopoverLayout::shared().setMaxHeight(std::nullopt);
    }

    // renderScene() sizes the picture from this. A capped frame ignores what its view wants: a cap
    // of 520.0 gives a picture 520 high at the popover's own width.
    QSize sizeHint() const override {
        return cap_ ? QSize(PopoverView::kWidth, static_cast<int>(*cap_)) : view_->sizeHint();
    }

  private:
    // Each entry is a factory that the view may call after this function has returned. `model` is
    // a reference, so capturing it by reference reaches the application model itself and not a
    // local that is gone. The factories also use this frame's members, so they must not be called
    // once the frame is destroyed.
    PopoverView::Places places() {
        auto& model = model_.model();
        PopoverView::Places places;
        places.notices = [this, &model] {
            return std::make_unique<popover::NoticeStack>(
                popover::NoticeStack::Dependencies{model, {}, apps_, terminator_});
        };
        places.recommendationBar = [this, &model]() -> std::unique_ptr<QWidget> {
            return std::make_unique<dashboard::RecommendationBar>(
                dashboard::RecommendationBar::Dependencies{model, navigation_, windows_}, true);
        };
        places.sections[PopoverWidget::quickActions] = [&model] {
            return std::make_unique<popover::QuickActionsSection>(model);
        };
        places.sections[PopoverWidget::modes] = [&model] {
            return std::make_unique<popover::ModesSection>(model);
        };
        places.sections[PopoverWidget::powerFlow] = [&model] {
            popover::PowerFlowSection::Picture picture;
            picture.make = [&model]() -> QWidget* {
                // Built with reduced motion on, which keeps the flow from depending on the moment
                // it is drawn.
                auto* flow = new dashboard::LivePowerFlow(model, true, motion());
                flow->setBackdrop(design::Palette::card());
                return flow;
            };
            return std::make_unique<popover::PowerFlowSection>(design::PopoverLayout::shared(),
                                                               std::move(picture));
        };
        places.sections[PopoverWidget::stats] = [&model] {
            return std::make_unique<popover::StatsSection>(model);
        };
        places.sections[PopoverWidget::powerMode] = [&model] {
            return std::make_unique<popover::PowerModeSection>(model, true);
        };
        places.sections[PopoverWidget::sleepControl] = [&model] {
            return std::make_unique<popover::SleepControlSection>(model, true);
        };
        return places;
    }
    // Passed on by reference, so it has static storage and outlives each frame that uses it.
    static platform::qt::ReduceMotion& motion() {
        static platform::qt::FixedReduceMotion reduce(true);
        return reduce;
    }

    SceneModel model_;
    // Nothing in this class runs this executor, so work the view puts on it stays queued. The
    // model's own tasks run on a different one, inside `model_`.
    platform::async::ManualExecutor executor_;
    model::NavigationState navigation_;
    // The views read the popover as open, as they are drawn.
    model::QuietWindows windows_{true};
    platform::apps::FakeRunningApplications apps_;
    // Takes a reference to `apps_`, which must therefore be declared before it.
    platform::apps::FakeAppTerminator terminator_{apps_};
    std::optional<double> cap_;
    PopoverView* view_ = nullptr;
};

// The same six sections that places() has factories for. A section added there appears in the full
// and the capped scene only once it is listed here too.
const std::vector<PopoverWidget> kAllSections = {
    PopoverWidget::quickActions, PopoverWidget::modes,     PopoverWidget::powerFlow,
    PopoverWidget::stats,        PopoverWidget::powerMode, PopoverWidget::sleepControl};

// With no `prepare`, no snapshot is ever published, which is the state before the first reading.
std::unique_ptr<QWidget> noReading(const SceneContext&) {
    return std::make_unique<PopoverFrame>(PopoverFrame::Setup{{}, {}, std::nullopt});
}

std::unique_ptr<QWidget> charging(const SceneContext& context) {
    return std::make_unique<PopoverFrame>(PopoverFrame::Setup{
        {PopoverWidget::powerFlow, PopoverWidget::stats},
        [context](SceneModel& m) { m.showSnapshot(reading(context, 64, true)); },
        std::nullopt});
}

std::unique_ptr<QWidget> allSections(const SceneContext& context) {
    return std::make_unique<PopoverFrame>(PopoverFrame::Setup{
        kAllSections,
        [context](SceneModel& m) {
            // The settings change comes as a task, so perform() has to run it. It goes ahead of
            // the reading so that the tick in showSnapshot() already works with the new settings.
            m.perform(m.model().chargeActions().updateSettings([](core::ChargeSettings& s) {
                s.sailingEnabled = true;
                s.heatProtectionEnabled = true;
            }));
            m.model().powerModes().powerModes.set(
                core::PowerModeSettings{shared::PowerMode::low, shared::PowerMode::automatic});
            m.showSnapshot(reading(context, 80, false));
        },
        std::nullopt});
}

// A suggestion whose title is longer than the room beside "Show me": it wraps, whole.
std::unique_ptr<QWidget> suggestion(const SceneContext& context) {
    return std::make_unique<PopoverFrame>(PopoverFrame::Setup{
        {PopoverWidget::stats},
        [context](SceneModel& m) {
            m.showSnapshot(reading(context, 93, false));
            // Set directly on the model after the tick, so whatever advice the tick leaves, the
            // view is built with this one.
            m.model().advice().recommendation.set(core::Recommendation::automaticDischarge);
        },
        std::nullopt});
}

std::unique_ptr<QWidget> calibrating(const SceneContext& context) {
    return std::make_unique<PopoverFrame>(
        PopoverFrame::Setup{{PopoverWidget::quickActions},
                            [context](SceneModel& m) {
                                m.showSnapshot(reading(context, 57, true));
                                // Starts from the 57% reading published above and runs only as far
                                // as ready work takes it, so the picture shows calibration at its
                                // beginning.
                                m.perform(m.model().engine().startCalibration());
                            },
                            std::nullopt});
}

// Held at its limit, then the Mac stopped: the banner says so, and nothing claims the hold or
// shows the last figures as current.
std::unique_ptr<QWidget> macStopped(const SceneContext& context) {
    return std::make_unique<PopoverFrame>(
        PopoverFrame::Setup{{PopoverWidget::powerFlow, PopoverWidget::stats},
                            [context](SceneModel& m) {
                                // A good reading has to come first, or there would be no earlier
                                // hold and no last figures for the stop to withdraw.
                                m.showSnapshot(reading(context, 80, false));
                                m.stopMac("/home/ada/tidewarden/build/mac");
                            },
                            std::nullopt});
}

// Every section in a popover limited to a height of 520. The frame both sets the shared cap and
// removes it when it is destroyed.
std::unique_ptr<QWidget> capped(const SceneContext& context) {
    return std::make_unique<PopoverFrame>(PopoverFrame::Setup{
        kAllSections, [context](SceneModel& m) { m.showSnapshot(reading(context, 64, true)); },
        520.0});
}

std::unique_ptr<QWidget> longExplanation(const SceneContext& context) {
    return std::make_unique<PopoverFrame>(PopoverFrame::Setup{
        {},
        [context](SceneModel& m) {
            m.perform(m.model().chargeActions().updateSettings([](core::ChargeSettings& s) {
                s.heatProtectionEnabled = true;
                // The reading below is 41.2 degrees against this limit of 35, so heat protection
                // has a reason to act. Setting the limit first means the tick compares against it.
                s.maxTemperatureC = 35;
            }));
            auto hot = reading(context, 71, false);
            hot.temperatureC = 41.2;
            m.showSnapshot(hot);
            // Published last, after the tick, so that nothing the tick does can replace it.
            m.model().actionError.set(
                "The helper did not answer in time, so the new charge limit of 85% was not "
                "applied. Tidewarden will try again on its next check.");
        },
        std::nullopt});
}

// Every notice, as the stack draws them; the conflict and the helper share a slot, so each
// column shows one of them.
std::unique_ptr<QWidget> noticeKinds(const SceneContext&) {
    // Needs no model: the inputs are filled in by hand and go through the same notices() and
    // makeNoticeAlert() functions, one column for each set of inputs.
    auto root = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(root.get());
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    popover::NoticeInputs first;
    first.actionError = "Discharge needs the power adapter connected.";
    first.conflicts = {"Example Charge Limiter", "exlm"};
    first.helperStatus = model::HelperStatus::running("1.0");
    first.macOSOverrideActive = true;
    first.pendingVersion = "2.1";
    first.canCheckForUpdates = true;
    popover::NoticeInputs second;
    second.helperStatus = model::HelperStatus::notInstalled();
    second.controlAvailable = false;
    second.pendingVersion = "2.1";
    popover::NoticeInputs third;
    third.helperStatus = model::HelperStatus::outdated("0.9");
    third.controlAvailable = true;
    third.lastError = "The SMC refused the charging switch (kIOReturnNotPrivileged).";
    popover::NoticeInputs fourth;
    fourth.helperStatus = model::HelperStatus::notResponding();
    popover::NoticeInputs fifth;
    fifth.helperStatus = model::HelperStatus::macNotRunning("/home/ada/tidewarden/build/mac");
    for (const auto& inputs : {first, second, third, fourth, fifth}) {
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        for (const auto& notice : popover::notices(inputs)) {
            auto* alert = popover::makeNoticeAlert(notice);
            // A fixed width keeps a long message from widening its column.
            alert->setFixedWidth(PopoverView::kWidth - 24);
            column->addWidget(alert);
        }
        // Takes up the spare height, so a column with few notices keeps them at the top instead of
        // spreading them out.
        column->addStretch(1);
        // The column has no parent widget until this call. Here Qt makes its alerts children of
        // `root`, which then owns them.
        row->addLayout(column);
    }
    return root;
}

// A menu-bar item with a fixed place at the top right of a 1280-point screen.
class StillStatusItemHost final : public statusitem::StatusItemHost {
  public:
    void setLook(const statusitem::StatusItemLook&) override {}
    void setToolTip(const QString&) override {}
    // Spans x 1180 to 1202 and y 0 to 24. The click in PanelAfterDismissal at (1190, 10) has to
    // land inside it, and the available area there starts at its lower edge, so keep the three
    // together.
    std::optional<QRect> iconGeometry() const override { return QRect(1180, 0, 22, 24); }
    void showMenu(QMenu&, QPoint) override {}
};

// The panel as the menu-bar item opens it, with a failed action's banner at the popover's top,
// which the user then dismisses: the picture is the panel as it stands afterwards, at the size
// it has taken, not the popover measured afresh.
class PanelAfterDismissal final : public QWidget {
  public:
    explicit PanelAfterDismissal(const SceneContext& context) {
        statusitem::StatusItemController::Dependencies deps{
            host_, windows_, updater_, executor_, {}, [] {}, {}, [] { return true; }};
        // The frame brings a model of its own, separate from the `model_` given to the controller.
        // The error is set on the frame's model, and that is where the banner comes from.
        deps.popoverContent = [context]() -> std::unique_ptr<QWidget> {
            return std::make_unique<PopoverFrame>(PopoverFrame::Setup{
                {PopoverWidget::powerFlow, PopoverWidget::stats},
                [context](SceneModel& m) {
                    m.showSnapshot(reading(context, 64, true));
                    m.model().actionError.set(
                        "The helper did not answer in time, so the new charge limit of 85% was "
                        "not applied.");
                },
                std::nullopt});
        };
        // The screen below the menu bar: 24 + 776 puts its lower edge at 800.
        deps.availableArea = [](QPointF) {
            return std::optional<QRectF>(QRectF(0, 24, 1280, 776));
        };
        controller_ =
            std::make_unique<statusitem::StatusItemController>(model_.model(), std::move(deps));
        auto& panel = controller_->panel();
        // Must come before the click, which opens the panel and would otherwise put it on the
        // desktop.
        panel.setAttribute(Qt::WA_DontShowOnScreen);
        controller_->onLeftClick(QPoint(1190, 10));
        // Lets the content be built and laid out, so that the banner's button is there to be
        // found.
        settle();
        for (auto* button : panel.findChildren<QAbstractButton*>()) {
            // Matches the exact label, so this has to follow any change to the button's wording;
            // with no match nothing is clicked and the banner stays in the picture.
            if (button->text() == QStringLiteral("Dismiss")) button->click();
        }
        settle();
        // Taken after the second settle, once the panel has adjusted to the missing banner. This
        // widget has no layout and so no size hint of its own; the fixed size is what holds when
        // renderScene() resizes it.
        setFixedSize(panel.size());
    }
    // Closes the panel while the controller and the services it refers to still exist.
    ~PanelAfterDismissal() override { controller_->closePanel(); }

  protected:
    // The content belongs to the panel's window and not to this widget, so rendering the children
    // here would miss it. It is drawn by hand through this widget's painter instead.
    void paintEvent(QPaintEvent*) override {
        QWidget* content = controller_->panel().content();
        if (!content) return;
        // renderScene() sets the appearance on this widget alone, after construction, so it has to
        // be carried over to the panel's content before drawing.
        design::setAppearance(content, design::appearanceOf(this));
        QPainter p(this);
        content->render(&p, QPoint(), QRegion(),
                        QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }

  private:
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    SceneModel model_;
    StillStatusItemHost host_;
    model::QuietWindows windows_{true};
    model::QuietUpdater updater_;
    platform::async::ManualExecutor executor_;
    // Declared last, so it is destroyed before the host, windows, updater and executor it was
    // given.
    std::unique_ptr<statusitem::StatusItemController> controller_;
};

}  // namespace

std::span<const Scene> popoverScenes() {
    // The returned span only points at this list, so the list must have static storage.
    static const Scene list[] = {
        {"popover-no-reading", &noReading},
        {"popover-charging", &charging},
        {"popover-all-sections", &allSections},
        {"popover-calibrating", &calibrating},
        {"popover-suggestion", &suggestion},
        {"popover-mac-stopped", &macStopped},
        {"popover-capped", &capped},
        {"popover-long-explanation", &longExplanation},
        {"popover-notices", &noticeKinds},
        {"popover-banner-dismissed",
         [](const SceneContext& context) -> std::unique_ptr<QWidget> {
             return std::make_unique<PanelAfterDismissal>(context);
         }},
    };
    return list;
}

}  // namespace tw::screenshots
