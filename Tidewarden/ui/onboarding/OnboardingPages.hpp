#pragma once

// The pages of the first-run guide and its step indicator. The pages hold no state: they show
// what the model publishes (other charge limiters, the helper's status) and hand the guide the
// preset the user presses; the guide keeps the selection.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/onboarding/OnboardingView.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::design {
class IconTile;
class InlineAlert;
class StatusPill;
class SymbolView;
}  // namespace tw::design

namespace tw::onboarding {

// How the helper page's install button and pill look for a status. While an install, removal or
// uninstall runs (`busy`), the button cannot be pressed: a second privileged change on the same
// files would race the first. Nor while the Mac is not running, where nothing could be installed:
// the pill then says why, and the button's `help` how to start the Mac.
struct InstallLook {
    QString button;
    bool enabled;
    QString pill;
    design::Tone tone;
    bool dot;
    QString help;
    bool operator==(const InstallLook&) const = default;
};
InstallLook installLook(const model::HelperStatus& status, bool busy);

// Where step `item` stands when `current` is shown.
enum class StepState { done, current, upcoming };
StepState stepState(int item, int current);
// "Step 3 of 4: macOS setting".
QString stepAccessibleLabel(int current);

// The row of numbered markers joined by connectors, one per step; done steps carry a checkmark.
class StepIndicator final : public QWidget {
  public:
    explicit StepIndicator(QWidget* parent = nullptr);

    void setStep(int step);
    int step() const { return step_; }
    // The connector after item `item` is drawn in the accent colour.
    bool connectorFilled(int item) const { return item < step_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal itemWidth(int item) const;

    int step_ = 0;
};

// Step 0: an example card of the application at work next to what it is for, and a warning
// while another charge limiter runs.
class WelcomePage final : public QWidget {
  public:
    explicit WelcomePage(model::AppModel& model, QWidget* parent = nullptr);
    void sync();

  private:
    model::AppModel& model_;
    design::InlineAlert* conflicts_;
};

// Step 1: what the helper is, and the button that installs it through the model.
class HelperPage final : public QWidget {
  public:
    explicit HelperPage(model::AppModel& model, QWidget* parent = nullptr);
    void sync();

  private:
    model::AppModel& model_;
    design::BrimButton* install_;
    design::StatusPill* pill_;
};

// Step 2: asks the user to switch off macOS's own charging schedule.
class MacOSSettingPage final : public QWidget {
  public:
    static constexpr std::string_view kNoPowerSettingsTitle =
        "No power settings were found on this desktop.";
    static constexpr std::string_view kNoPowerSettingsMessage =
        "Open your desktop's own settings to see the battery's state.";

    // `openBatterySettings` answers whether a settings program was started; when none was, the
    // page shows why under its button. Without an opener the button is disabled.
    explicit MacOSSettingPage(std::function<bool()> openBatterySettings, QWidget* parent = nullptr);
    design::BrimButton* openSettingsButton() const { return open_; }

  private:
    design::BrimButton* open_;
    design::InlineAlert* notFound_;
};

// One preset as a card that is pressed as a whole.
class PresetCard final : public QAbstractButton {
  public:
    PresetCard(OnboardingView::Preset preset, QWidget* parent = nullptr);

    OnboardingView::Preset preset() const { return preset_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    OnboardingView::Preset preset_;
    bool selected_ = false;
    design::IconTile* tile_;
    design::SymbolView* mark_;
};

// Step 3: the three presets; pressing one calls `choose`.
class PresetPage final : public QWidget {
  public:
    PresetPage(std::function<void(OnboardingView::Preset)> choose, QWidget* parent = nullptr);

    void showSelection(OnboardingView::Preset selected);
    PresetCard* card(OnboardingView::Preset preset) const {
        return cards_.at(static_cast<std::size_t>(preset));
    }

  private:
    std::array<PresetCard*, 3> cards_{};
};

}  // namespace tw::onboarding
