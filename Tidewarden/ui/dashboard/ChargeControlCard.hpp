#pragma once

// The overview's charge-control card: the level on a bar whose limit handle the user drags or
// clicks, what the controller is doing and what comes next, and the Drift, Heat and automatic
// discharge chips. The only state it keeps is the limit under the pointer while dragging.

#include <QWidget>
#include <array>
#include <optional>

#include "Tidewarden/ui/dashboard/OverviewInput.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"

namespace tw::design {
class ChargeBar;
class DisabledWithHelp;
class ModeChip;
class SymbolView;
class TabularLabel;
class TextLine;
class WrappedText;
}  // namespace tw::design

namespace tw::dashboard {

class ChargeControlCard final : public design::CardPlate {
  public:
    ChargeControlCard(OverviewActions actions, QWidget* parent = nullptr);

    void setInput(const OverviewInput& input);

    std::optional<int> draft() const { return draft_; }
    design::ModeChip* chip(int index) const;

  private:
    void setDraft(std::optional<int> draft);
    void refreshLabel();
    void setMode(int chip, bool on);

    OverviewActions actions_;
    OverviewInput input_;
    std::optional<int> draft_;
    design::TextLine* limitLabel_;
    design::TabularLabel* level_;
    design::ChargeBar* bar_;
    design::WrappedText* status_;
    QWidget* nextStep_;
    design::TextLine* nextStepText_;
    std::array<design::ModeChip*, 2> chips_{};
    design::DisabledWithHelp* autoDischarge_;
};

}  // namespace tw::dashboard
