#pragma once

// The overview's two read-only cards of the last reading: the battery's health (with where the
// figure comes from, cycles, capacities, condition and last calibration) and the power adapter
// (its rating and identity, or why there is none).

#include <QWidget>
#include <vector>

#include "Tidewarden/ui/dashboard/OverviewInput.hpp"

namespace tw::design {
class IconTile;
class InfoCard;
class InfoRow;
class TextLine;
class WrappedText;
}  // namespace tw::design

namespace tw::dashboard {

class HealthInfoCard final : public QWidget {
  public:
    explicit HealthInfoCard(QWidget* parent = nullptr);
    void setInput(const OverviewInput& input);
    const std::vector<design::InfoRow*>& rows() const { return rows_; }
    design::InfoCard* card() const { return card_; }

  private:
    design::InfoCard* card_;
    design::IconTile* tile_ = nullptr;
    std::vector<design::InfoRow*> rows_;
};

class AdapterInfoCard final : public QWidget {
  public:
    explicit AdapterInfoCard(QWidget* parent = nullptr);
    void setInput(const OverviewInput& input);
    const std::vector<design::InfoRow*>& rows() const { return rows_; }
    // "Not connected" and its sentence; hidden while an adapter is connected.
    QWidget* missing() const { return missing_; }

  private:
    design::InfoCard* card_;
    std::vector<design::InfoRow*> rows_;
    QWidget* missing_;
    design::WrappedText* missingText_;
};

}  // namespace tw::dashboard
