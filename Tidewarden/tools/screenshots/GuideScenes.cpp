// The first-run guide at each step and helper status, and the system page per helper status.

#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "Tidewarden/tools/screenshots/SceneModel.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/pages/SystemPane.hpp"
#include "Tidewarden/ui/onboarding/OnboardingPages.hpp"
#include "Tidewarden/ui/onboarding/OnboardingView.hpp"

namespace tw::screenshots {

namespace {

using model::HelperStatus;

// A view drawn from a model of its own; the view goes before the model it reads.
class ModelScene final : public QWidget {
  public:
    ModelScene() : model_(std::make_unique<SceneModel>()) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    ~ModelScene() override { delete view_; }
    model::AppModel& model() { return model_->model(); }
    void setView(QWidget* view, QMargins margins) {
        view_ = view;
        layout()->setContentsMargins(margins);
        layout()->addWidget(view);
    }

  private:
    std::unique_ptr<SceneModel> model_;
    QWidget* view_ = nullptr;
};

struct GuideState {
    std::string name;
    int step;
    HelperStatus status;
    std::vector<std::string> conflicts;
    std::optional<onboarding::OnboardingView::Preset> preset;
    // "Open Battery Settings" pressed on a desktop without a settings program.
    bool settingsMissing = false;
};

std::unique_ptr<QWidget> guideScene(const GuideState& state) {
    auto scene = std::make_unique<ModelScene>();
    auto& model = scene->model();
    model.helperStatus.set(state.status);
    model.conflicts.set(state.conflicts);
    auto* guide = new onboarding::OnboardingView(model, {{}, [] { return false; }});
    guide->setFixedSize(720, 560);
    for (int i = 0; i < state.step; ++i) guide->goOn();
    if (state.preset) guide->presetPage()->card(*state.preset)->click();
    if (state.settingsMissing) guide->macOSSettingPage()->openSettingsButton()->click();
    guide->welcomePage()->sync();
    guide->helperPage()->sync();
    scene->setView(guide, {});
    return scene;
}

struct SystemState {
    std::string name;
    HelperStatus status;
    smc::ChargeBackend backend;
    std::vector<std::string> conflicts;
    bool magSafe;
};

std::unique_ptr<QWidget> systemScene(const SystemState& state) {
    auto scene = std::make_unique<ModelScene>();
    auto& model = scene->model();
    model.helperStatus.set(state.status);
    model.backend.set(state.backend);
    model.conflicts.set(state.conflicts);
    model.hasMagSafe.set(state.magSafe);
    auto* page = new dashboard::SystemPane(model, {nullptr, [] {}});
    scene->setFixedWidth(720 + 48);
    scene->setView(page, {24, 24, 24, 24});
    return scene;
}

}  // namespace

std::span<const Scene> guideScenes() {
    static const std::vector<Scene> list = [] {
        using Preset = onboarding::OnboardingView::Preset;
        static const std::vector<GuideState> guides = {
            {"guide-welcome", 0, HelperStatus::notInstalled(), {}, std::nullopt},
            {"guide-welcome-conflicts",
             0,
             HelperStatus::notInstalled(),
             {"Charge Keeper", "Volt Warden"},
             std::nullopt},
            {"guide-helper-not-installed", 1, HelperStatus::notInstalled(), {}, std::nullopt},
            {"guide-helper-checking", 1, HelperStatus::checking(), {}, std::nullopt},
            {"guide-helper-running", 1, HelperStatus::running("1.4.0"), {}, std::nullopt},
            {"guide-helper-outdated", 1, HelperStatus::outdated("1.2.0"), {}, std::nullopt},
            {"guide-helper-not-responding", 1, HelperStatus::notResponding(), {}, std::nullopt},
            {"guide-helper-starting", 1, HelperStatus::starting(), {}, std::nullopt},
            {"guide-helper-mac-stopped",
             1,
             HelperStatus::macNotRunning("/home/ada/tidewarden/build/mac"),
             {},
             std::nullopt},
            {"guide-macos-setting", 2, HelperStatus::running("1.4.0"), {}, std::nullopt},
            {"guide-macos-setting-no-settings",
             2,
             HelperStatus::running("1.4.0"),
             {},
             std::nullopt,
             true},
            {"guide-preset", 3, HelperStatus::running("1.4.0"), {}, std::nullopt},
            {"guide-preset-on-the-go", 3, HelperStatus::running("1.4.0"), {}, Preset::onTheGo},
        };
        static const std::vector<SystemState> systems = {
            {"system-page-running",
             HelperStatus::running("1.4.0"),
             smc::ChargeBackend::modern,
             {},
             true},
            {"system-page-not-installed",
             HelperStatus::notInstalled(),
             smc::ChargeBackend::legacy,
             {},
             false},
            {"system-page-checking",
             HelperStatus::checking(),
             smc::ChargeBackend::unsupported,
             {},
             false},
            {"system-page-outdated",
             HelperStatus::outdated("1.2.0"),
             smc::ChargeBackend::intel,
             {},
             false},
            {"system-page-starting",
             HelperStatus::starting(),
             smc::ChargeBackend::modern,
             {},
             true},
            {"system-page-not-responding",
             HelperStatus::notResponding(),
             smc::ChargeBackend::macOSLimit,
             {"Charge Keeper", "Volt Warden"},
             true},
        };
        std::vector<Scene> scenes;
        for (const GuideState& state : guides) {
            scenes.push_back(
                {state.name, [&state](const SceneContext&) { return guideScene(state); }});
        }
        for (const SystemState& state : systems) {
            scenes.push_back(
                {state.name, [&state](const SceneContext&) { return systemScene(state); }});
        }
        return scenes;
    }();
    return list;
}

}  // namespace tw::screenshots
