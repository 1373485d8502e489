#pragma once

// The overview's "Apps using energy" card: the applications (and, when asked, background
// processes) drawing noticeable power, largest first, each with its value and a bar against the
// largest. Pointing at an application's row offers "Quit", which asks that application, and only
// that one, to quit. Rows are kept by id across updates, so the row under the pointer keeps its
// hover and its "Quit" while the order changes.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "Tidewarden/model/history/EnergyColorSlots.hpp"
#include "Tidewarden/ui/dashboard/energy/EnergyRows.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "platform/apps/AppTerminator.hpp"
#include "platform/observe/Published.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tw::design {
class ModeChip;
class TabularLabel;
class TextLine;
}  // namespace tw::design
namespace tw::model {
class AppModel;
class LiveMonitor;
}  // namespace tw::model
namespace tw::platform::qt {
class ChangeRelay;
}

namespace tw::dashboard {

// Makes the 20 × 20 icon of a row. The card's default is the gear tile every process without an
// icon of its own gets; the application's icon view is handed in by whoever builds the card.
using EnergyIconFactory = std::function<QWidget*(const core::AppEnergyUsage&, QWidget* parent)>;
QWidget* gearIcon(const core::AppEnergyUsage& usage, QWidget* parent);

class EnergyBar final : public QWidget {
  public:
    explicit EnergyBar(QWidget* parent = nullptr);
    void set(double fraction, std::optional<design::Color> color);
    double fraction() const { return fraction_; }
    double fillWidth() const { return energyBarWidth(fraction_, width()); }
    QSize sizeHint() const override { return {100, 4}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double fraction_ = 0;
    std::optional<design::Color> color_;
};

class EnergyMiniRow final : public QWidget {
    Q_OBJECT
  public:
    // `quitAsksWindows`: "Quit" reaches the application's windows first (the help says so).
    EnergyMiniRow(const EnergyRow& row, const EnergyIconFactory& icon, bool quitAsksWindows,
                  QWidget* parent = nullptr);

    void setRow(const EnergyRow& row);
    const EnergyRow& row() const { return row_; }
    bool isHovering() const { return hovering_; }

  Q_SIGNALS:
    void quitRequested(const tw::core::AppEnergyUsage& usage);

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void setHovering(bool hovering);
    void showRow();

    EnergyRow row_;
    bool quitAsksWindows_;
    bool hovering_ = false;
    design::TextLine* name_;
    QAbstractButton* quit_;
    design::TabularLabel* value_;
    EnergyBar* bar_;
};

// What the card reads and its one write, with the notices after which it reads again.
struct EnergyCardSource {
    std::function<bool()> energyReady;
    std::function<std::vector<core::AppEnergyUsage>()> visibleEnergy;
    std::function<bool()> includeBackground;
    std::function<void(bool)> setIncludeBackground;
    std::vector<const platform::observe::Signal<>*> changes;
    // The colour slots of the visible rows, shared with the energy chart; none: the card keeps
    // its own, so its rows still keep their colours from one refresh to the next.
    std::function<model::EnergyColorSlots::Slots()> colorSlots{};

    // The model's preferences and the live monitor's published energy list.
    static EnergyCardSource of(model::AppModel& model, model::LiveMonitor& live);
};

class EnergyAppsCard final : public design::CardPlate {
    Q_OBJECT
  public:
    EnergyAppsCard(model::AppModel& model, model::LiveMonitor& live,
                   platform::apps::AppTerminator& terminator, EnergyIconFactory icon = &gearIcon,
                   QWidget* parent = nullptr);
    EnergyAppsCard(EnergyCardSource source, platform::apps::AppTerminator& terminator,
                   EnergyIconFactory icon = &gearIcon, QWidget* parent = nullptr);
    ~EnergyAppsCard() override;

    // Reads the model and the monitor again; their relays call it on the turn after a change.
    void refresh();

    design::ModeChip* backgroundChip() const { return background_; }
    // The rows in display order.
    std::vector<EnergyMiniRow*> rows() const;
    EnergyMiniRow* row(const std::string& id) const;
    bool isMeasuring() const;
    bool isEmpty() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void quit(const core::AppEnergyUsage& usage);

    EnergyCardSource source_;
    platform::apps::AppTerminator& terminator_;
    EnergyIconFactory icon_;
    design::ModeChip* background_;
    QWidget* measuring_;
    QWidget* empty_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    std::map<std::string, EnergyMiniRow*> rows_;
    model::EnergyColorSlots ownSlots_;
    std::vector<std::string> order_;
    // The relays of the source's notices, while the card is shown.
    std::vector<QObject*> relays_;
};

}  // namespace tw::dashboard
