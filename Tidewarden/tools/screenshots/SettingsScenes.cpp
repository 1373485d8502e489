/*
 * Builds the power and general settings pages and the updates card in their states. The two pages
 * sit in a PageScene, which owns a model: the values are put into that model first and the page is
 * created last, so it is built over them. The updates card needs no model and is handed its state
 * directly. The scene functions at the end choose the arguments, and only those of the updates
 * card use the context's clock.
 */
#include <QVBoxLayout>

#include "Tidewarden/tools/screenshots/SceneModel.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/pages/GeneralSettingsPage.hpp"
#include "Tidewarden/ui/dashboard/pages/PowerPage.hpp"
#include "Tidewarden/ui/dashboard/pages/UpdatesCard.hpp"
#include "Tidewarden/ui/popover/PowerModeSection.hpp"
#include "Tidewarden/ui/popover/SleepControlSection.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::screenshots {

namespace {

constexpr int kPageWidth = 720;

Date sceneNow(const SceneContext& context) {
    return dateFromUnixSeconds(static_cast<double>(context.now.toMSecsSinceEpoch()) / 1000.0);
}

// A page as the dashboard shows it: at the detail pane's width, with padding around it. The
// scene owns its model, which lives as long as the page drawn from it.
class PageScene final : public QWidget {
  public:
    PageScene() : model_(std::make_unique<SceneModel>()) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        setFixedWidth(kPageWidth + 48);
    }
    // The base class would delete the page too, but only after model_ is gone, since members are
    // destroyed before the base. A null page_ is harmless here.
    ~PageScene() override {
        // The page goes before the model it reads.
        delete page_;
    }
    SceneModel& scene() { return *model_; }
    model::AppModel& model() { return model_->model(); }
    // Adding the page to the layout makes it a child of the scene. Call this once: page_ remembers
    // just the latest page, and an earlier one would outlive the model.
    void setPage(QWidget* page) {
        page_ = page;
        layout()->addWidget(page);
    }

  private:
    std::unique_ptr<SceneModel> model_;
    QWidget* page_ = nullptr;
};

// Without `helper`, the helper status stays as a new model has it.
std::unique_ptr<QWidget> powerScene(bool magSafe, core::LEDBehavior behavior, bool helper) {
    auto scene = std::make_unique<PageScene>();
    auto& model = scene->model();
    model.hasMagSafe.set(magSafe);
    if (helper) model.helperStatus.set(model::HelperStatus::running("1.4"));
    // The change to the settings is work for the main actor, not a plain assignment. `behavior` is
    // captured by value, so the closure does not depend on when it runs. Both light modes are set
    // whatever the behaviour is, so the power scenes differ in their three arguments alone.
    spawn(model.mainActor(),
          model.chargeActions().updateSettings([behavior](core::ChargeSettings& settings) {
              settings.ledBehavior = behavior;
              settings.manualLED = shared::MagSafeLEDMode::orangeBlink;
              settings.holdingLight = shared::MagSafeLEDMode::off;
          }));
    // Runs the work queued above, so the settings are in place before the page is created. Without
    // it the page would be built over the settings as they were.
    static_cast<platform::async::ManualExecutor&>(model.mainActor()).runReady();
    // The page hosts the menu-bar panel's energy-mode and keep-awake sections, untitled.
    scene->setPage(
        new dashboard::PowerPage(model, {new popover::PowerModeSection(model, false),
                                         new popover::SleepControlSection(model, false), true}));
    return scene;
}

std::unique_ptr<QWidget> generalScene(bool blocked) {
    auto scene = std::make_unique<PageScene>();
    auto& model = scene->model();
    // The capacities give 4565 / 5000 = 91.3 %, while the macOS figure is 87, so the picture tells
    // which of the two a health value came from.
    core::BatterySnapshot snapshot;
    snapshot.designCapacity = 5000;
    snapshot.maxCapacity = 4565;
    snapshot.macOSHealthPercent = 87;
    snapshot.percent = 80;
    scene->scene().showSnapshot(snapshot);
    // The preferences are set as a whole, so a copy is changed and handed back, which keeps the
    // fields not named here.
    model::AppPreferences prefs = model.preferences.get();
    prefs.menuBarExtras = {model::MenuBarExtra::temperature, model::MenuBarExtra::health};
    prefs.notificationsEnabled = !blocked;
    model.setPreferences(prefs);
    // The blocked state takes two parts: the preference is off and the notice names the reason.
    if (blocked) model.notices().notificationProblem.set(model::NotificationProblem::blocked);
    scene->setPage(new dashboard::GeneralSettingsPage(model, {nullptr, "2.3.1", {}}));
    return scene;
}

std::unique_ptr<QWidget> updatesScene(const SceneContext& context, dashboard::UpdatesState state) {
    auto host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(24, 24, 24, 24);
    host->setFixedWidth(kPageWidth + 48);
    // Made without a parent; addWidget() below hands it to the host, which then deletes it.
    auto* card = new dashboard::UpdatesCard(nullptr, "2.3.1");
    card->showState(state, sceneNow(context));
    layout->addWidget(card);
    return host;
}

}  // namespace

std::unique_ptr<QWidget> powerPageScene(const SceneContext&) {
    return powerScene(true, core::LEDBehavior::indicateState, false);
}
std::unique_ptr<QWidget> powerPageFixedColourScene(const SceneContext&) {
    return powerScene(true, core::LEDBehavior::manual, true);
}
std::unique_ptr<QWidget> powerPageLightOffScene(const SceneContext&) {
    return powerScene(true, core::LEDBehavior::alwaysOff, true);
}
std::unique_ptr<QWidget> powerPageNoMagSafeScene(const SceneContext&) {
    return powerScene(false, core::LEDBehavior::indicateState, true);
}
std::unique_ptr<QWidget> generalPageScene(const SceneContext&) {
    return generalScene(false);
}
std::unique_ptr<QWidget> generalPageBlockedScene(const SceneContext&) {
    return generalScene(true);
}
// An empty state leaves each field at its default.
std::unique_ptr<QWidget> updatesUnavailableScene(const SceneContext& context) {
    return updatesScene(context, {});
}
std::unique_ptr<QWidget> updatesPendingScene(const SceneContext& context) {
    const Date now = sceneNow(context);
    // The time is 300 s before the scene's clock: 09:36 for a clock at 09:41. This state and the
    // next differ only in the version, "2.4" here and none there.
    return updatesScene(context, {true, true, addSeconds(now, -300), "2.4", true});
}
std::unique_ptr<QWidget> updatesCheckedScene(const SceneContext& context) {
    const Date now = sceneNow(context);
    return updatesScene(context, {true, true, addSeconds(now, -300), std::nullopt, true});
}

}  // namespace tw::screenshots
