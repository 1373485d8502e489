#pragma once

// The first-run guide: four steps (welcome, the helper, macOS's own charging schedule and a
// starting preset) in one fixed-size window, with a step indicator above the page and Back and
// Continue below it. Finishing hands the chosen preset to the model, marks the guide as done and
// closes the window; closing the window any other way applies nothing.

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/charge/ChargeSettings.hpp"
#include "platform/util/EnumNames.hpp"

class QStackedWidget;

namespace tw::model {
class AppModel;
}
namespace tw::design {
class BrimButton;
}
namespace tw::platform::qt {
class ChangeRelay;
}

namespace tw::onboarding {

class StepIndicator;
class WelcomePage;
class HelperPage;
class MacOSSettingPage;
class PresetPage;

class OnboardingView final : public QWidget {
  public:
    // The starting points the last page offers; the raw value is the title shown.
    enum class Preset { pluggedIn, balanced, onTheGo };
    static constexpr auto presetNames = enumNames<Preset>({
        {Preset::pluggedIn, "Mostly plugged in"},
        {Preset::balanced, "A bit of both"},
        {Preset::onTheGo, "Often on the go"},
    });
    static constexpr std::array<Preset, 3> allPresets = presetNames.values();
    static constexpr std::string_view rawValue(Preset preset) { return presetNames.name(preset); }
    // Exactly the three titles; anything else is none.
    static constexpr std::optional<Preset> preset(std::string_view rawValue) {
        return presetNames.parse(rawValue);
    }
    static std::string_view description(Preset preset);
    static std::string_view symbol(Preset preset);
    // `settings` as the preset leaves them: the limit, and for `pluggedIn` Drift and Heat Guard
    // too; every other field as it was.
    static core::ChargeSettings applied(Preset preset, core::ChargeSettings settings);

    static constexpr std::array<std::string_view, 4> steps = {"Welcome", "Helper", "macOS setting",
                                                              "Preset"};
    static constexpr int stepCount = static_cast<int>(steps.size());

    struct Services {
        // Closes the guide's window; called once the preset is on its way.
        std::function<void()> closeWindow;
        // Brings the desktop's battery settings to the front and answers whether a settings
        // program was started. Without one the button that asks for them is disabled.
        std::function<bool()> openBatterySettings;
    };

    OnboardingView(model::AppModel& model, Services services, QWidget* parent = nullptr);
    ~OnboardingView() override;

    int step() const { return step_; }
    Preset selectedPreset() const { return preset_; }

    // Back and Continue, as the buttons do them; Continue on the last step finishes.
    void goBack();
    void goOn();
    void finishOnboarding();

    // Named by what it does at each step ("guideNextButton", "guideFinishButton").
    design::BrimButton* continueButton() const { return continue_; }
    WelcomePage* welcomePage() const { return welcome_; }
    HelperPage* helperPage() const { return helper_; }
    MacOSSettingPage* macOSSettingPage() const { return macOS_; }
    PresetPage* presetPage() const { return presets_; }
    // The page shown now.
    QWidget* currentPage() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void showStep();
    // Eases the new step's page in over 0.2 s.
    void fadeInPage();
    void select(Preset preset);

    model::AppModel& model_;
    Services services_;
    int step_ = 0;
    Preset preset_ = Preset::pluggedIn;
    StepIndicator* indicator_;
    QStackedWidget* pages_;
    WelcomePage* welcome_;
    HelperPage* helper_;
    MacOSSettingPage* macOS_;
    PresetPage* presets_;
    design::BrimButton* back_;
    design::BrimButton* continue_;
};

}  // namespace tw::onboarding
