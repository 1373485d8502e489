/*
 * Composes still pictures of the charging page and of the recommendation bars. Each public
 * function picks a state or a size and hands over to chargingScene or barsScene, which create an
 * OwningScene, ask it for models and bring those to the wanted state before adding the views that
 * read them. Only the highlight is set once the page is up. The returned widget owns models,
 * navigation and views together, so the caller keeps nothing else alive.
 */
#include <QVBoxLayout>
#include <vector>

#include "Tidewarden/model/QuietWorld.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "Tidewarden/tools/screenshots/SceneModel.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/RecommendationBar.hpp"
#include "Tidewarden/ui/dashboard/pages/ChargingPane.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::screenshots {

namespace {

constexpr int kPageWidth = 720;

// A scene that owns the models and the navigation its views read; the views go first.
class OwningScene final : public QWidget {
  public:
    explicit OwningScene(int width) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(12);
        // The two side margins of 24 come on top of the content: 720 gives a 768 wide scene, 336
        // gives 384.
        setFixedWidth(width + 48);
    }
    ~OwningScene() override {
        // Members are destroyed after this body but before QWidget deletes its children, so views
        // left to Qt would outlive the models and navigation they read. Deleting a child also
        // takes it off its parent's list, so none is deleted twice.
        for (QWidget* view : views_) delete view;
    }
    SceneModel& newModel() {
        // Held by pointer, so references handed out earlier stay valid when the vector grows.
        models_.push_back(std::make_unique<SceneModel>());
        return *models_.back();
    }
    void add(QWidget* view) {
        views_.push_back(view);
        layout()->addWidget(view);
    }

    model::NavigationState navigation;
    model::QuietWindows router;

  private:
    std::vector<std::unique_ptr<SceneModel>> models_;
    std::vector<QWidget*> views_;
};

void applySettings(model::AppModel& model, const core::ChargeSettings& settings) {
    // A scene shows these settings whole.
    spawn(model.mainActor(), model.chargeActions().updateSettings(
                                 [settings](core::ChargeSettings& s) { s = settings; }));
    // Runs the update now, so that views built next see the settings. The cast holds only while
    // the model's main actor is a ManualExecutor.
    static_cast<platform::async::ManualExecutor&>(model.mainActor()).runReady();
}

enum class ChargingState { plain, lowLimit, cannotDischarge, focused };

std::unique_ptr<QWidget> chargingScene(ChargingState state) {
    auto scene = std::make_unique<OwningScene>(kPageWidth);
    SceneModel& sceneModel = scene->newModel();
    model::AppModel& model = sceneModel.model();
    core::BatterySnapshot snapshot;
    snapshot.percent = 80;
    snapshot.rawPercent = 79.64;
    snapshot.isPluggedIn = true;
    sceneModel.showSnapshot(snapshot);

    // Starts from the engine's own settings, so fields not set below keep their values.
    core::ChargeSettings settings = model.engine().settings().get();
    settings.sailingEnabled = true;
    settings.heatProtectionEnabled = state != ChargingState::plain;
    settings.keepLimitWhenClosed = true;
    settings.calibrationSchedule = core::CalibrationSchedule::monthly;
    settings.lastCalibrationDate = dateFromUnixSeconds(1773480420.0);  // 2026-03-14 09:27 UTC
    if (state == ChargingState::lowLimit) settings.chargeLimit = 45;
    if (state == ChargingState::cannotDischarge) {
        settings.automaticDischarge = true;
        model.canDischargePluggedIn.set(false);
    }
    applySettings(model, settings);

    // The clock never ends a highlight: the scene shows it lit.
    auto* page = new dashboard::ChargingPane(model, scene->navigation, [](double, auto) {});
    scene->add(page);
    if (state == ChargingState::focused) {
        // Lighting needs a card on screen; the scene is kept off the real one.
        scene->setAttribute(Qt::WA_DontShowOnScreen);
        scene->show();
        scene->navigation.focus.set(model::SettingAnchor::heatProtection);
    }
    return scene;
}

std::unique_ptr<QWidget> barsScene(bool compact) {
    auto scene = std::make_unique<OwningScene>(compact ? 336 : kPageWidth);
    for (core::Recommendation recommendation : core::kAllRecommendations) {
        // One model per bar: the recommendation lives in the model, so a shared one would be left
        // with just the last value set.
        model::AppModel& model = scene->newModel().model();
        model.advice().recommendation.set(recommendation);
        scene->add(
            new dashboard::RecommendationBar({model, scene->navigation, scene->router}, compact));
    }
    return scene;
}

}  // namespace

std::unique_ptr<QWidget> chargingPageScene(const SceneContext&) {
    return chargingScene(ChargingState::plain);
}
std::unique_ptr<QWidget> chargingPageAlertScene(const SceneContext&) {
    return chargingScene(ChargingState::lowLimit);
}
std::unique_ptr<QWidget> chargingPageNoDischargeScene(const SceneContext&) {
    return chargingScene(ChargingState::cannotDischarge);
}
std::unique_ptr<QWidget> chargingPageGlowScene(const SceneContext&) {
    return chargingScene(ChargingState::focused);
}
std::unique_ptr<QWidget> recommendationBarFullScene(const SceneContext&) {
    return barsScene(false);
}
std::unique_ptr<QWidget> recommendationBarCompactScene(const SceneContext&) {
    return barsScene(true);
}

}  // namespace tw::screenshots
