#pragma once
// The dashboard's power page: the macOS energy mode, keeping the Mac awake with its options, and
// the MagSafe light on Macs that have one. The energy-mode and keep-awake controls are the menu-bar
// panel's own sections, handed in by whoever builds the page, so both places show and change the
// same state.
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimCard;
class ToggleRow;
class TextLine;
}  // namespace tw::design
class QComboBox;

namespace tw::dashboard {

class MagSafeLEDPicker;

// The energy-mode card's help text, by whether this Mac offers High Power mode.
QString energyModeHelp(bool offersHighPower);

// The choices of "Allow sleep again at": 0 ("Off") and the battery levels, in display order.
inline constexpr std::array<int, 6> kSleepAgainPercents = {0, 10, 15, 20, 30, 40};
QString sleepAgainLabel(int percent);
// Where a stored percentage lies among the choices; none for a value the picker does not offer.
std::optional<int> sleepAgainIndex(int percent);

class PowerPage final : public QWidget {
  public:
    struct Places {
        // The panel's energy-mode and keep-awake sections, built untitled; the page takes them
        // over. Left empty, their place in the card stays empty.
        QWidget* powerModeSection = nullptr;
        QWidget* sleepControlSection = nullptr;
        // Whether this Mac offers High Power mode (the same rule as the energy-mode section).
        bool offersHighPower = false;
    };

    PowerPage(model::AppModel& model, Places places, QWidget* parent = nullptr);

    // Present only while the Mac has a MagSafe light that can be set.
    // The keep-awake rows, in order.

    // Shows the model's current state.
    void sync();

  private:
    void setToggle(int row, bool on);
    void chooseSleepAgain(int index);

    model::AppModel& model_;
    platform::qt::ChangeRelay* relay_;
    design::BrimCard* energyCard_;
    design::BrimCard* keepAwakeCard_;
    design::BrimCard* magSafeCard_;
    design::TextLine* helperNote_;
    std::array<design::ToggleRow*, 4> toggles_{};
    QComboBox* sleepAgain_;
    MagSafeLEDPicker* picker_;
};

}  // namespace tw::dashboard
