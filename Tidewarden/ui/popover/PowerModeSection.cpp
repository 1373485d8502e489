/*
 * Shows two pickers, one per power source, that mirror the model's energy modes. A change in the
 * model runs sync, which writes the modes into the pickers and enables or disables the section. A
 * pick runs choose, which combines the picked mode with the other source's current one and hands
 * both to the model. Modes that are not known yet appear as the default settings.
 */
#include "Tidewarden/ui/popover/PowerModeSection.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/system/HighPower.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::popover {

namespace {

using design::Face;
using design::Palette;
using design::Typography;
using shared::PowerMode;

// One width for both labels, so the two pickers start at the same x position.
constexpr int kLabelWidth = 108;

// The pickers carry modes as plain ints in a QVariant. The picked handler casts the int back, so
// both sides must keep the same form.
QVariant value(PowerMode mode) {
    return QVariant::fromValue(static_cast<int>(mode));
}

// A row's label: the source's symbol and name, in a column of fixed width.
QWidget* sourceLabel(const QString& text, std::string_view symbol) {
    auto* label = new QWidget;
    label->setFixedWidth(kLabelWidth);
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    const auto font = Typography::font(Face::medium, 11.875);
    row->addWidget(new design::SymbolView(symbol, 11.875, Palette::textSecondary()));
    row->addWidget(new design::TextLine(text, font, Palette::textSecondary()), 1);
    return label;
}

}  // namespace

QList<std::pair<PowerMode, QString>> powerModeOptions(bool offersHighPower) {
    QList<std::pair<PowerMode, QString>> options{{PowerMode::automatic, QStringLiteral("Auto")},
                                                 {PowerMode::low, QStringLiteral("Low")}};
    if (offersHighPower) options.append({PowerMode::high, QStringLiteral("High")});
    return options;
}

core::PowerModeSettings powerModeChoice(const std::optional<core::PowerModeSettings>& shown,
                                        bool batteryRow, PowerMode mode) {
    // Starts from a full copy, so the source that was not picked is kept: battery low and charger
    // high, with automatic picked for battery, gives automatic and high.
    core::PowerModeSettings wanted = shown.value_or(core::PowerModeSettings{});
    (batteryRow ? wanted.battery : wanted.charger) = mode;
    return wanted;
}

PowerModeSection::PowerModeSection(model::AppModel& model, bool titled, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (titled) {
        column->addWidget(new design::PanelTitle(QStringLiteral("Energy mode"), "leaf.fill",
                                                 design::Tone::success));
    }
    QList<design::BrimSegmented::Option> options;
    for (const auto& [mode, label] :
         powerModeOptions(model::supportsHighPowerMode(model_.hardwareModel()))) {
        // The options are built once, from the hardware model, and shared by both rows.
        options.append({value(mode), label});
    }
    for (bool batteryRow : {true, false}) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(batteryRow ? sourceLabel(QStringLiteral("On battery"), "battery.75percent")
                                  : sourceLabel(QStringLiteral("On adapter"), "powerplug"));
        // Automatic is just a starting value; sync() at the end of the constructor replaces it
        // with the model's.
        auto* picker = new design::BrimSegmented(options, value(PowerMode::automatic), true);
        picker->setObjectName(batteryRow ? QStringLiteral("batteryPicker")
                                         : QStringLiteral("adapterPicker"));
        picker->setAccessibleName(batteryRow ? QStringLiteral("Energy mode on battery")
                                             : QStringLiteral("Energy mode on adapter"));
        // batteryRow is captured by value because the loop variable is gone by the time a pick
        // arrives.
        connect(picker, &design::BrimSegmented::picked, this,
                [this, batteryRow](const QVariant& picked) {
                    choose(batteryRow, static_cast<PowerMode>(picked.toInt()));
                });
        row->addWidget(picker, 1);
        column->addLayout(row);
        (batteryRow ? battery_ : adapter_) = picker;
    }
    relay_ = std::make_unique<platform::qt::ChangeRelay>(model_.objectWillChange);
    connect(relay_.get(), &platform::qt::ChangeRelay::changed, this, &PowerModeSection::sync);
    // sync() uses both pickers without a null check, so it has to come after the loop that creates
    // them.
    sync();
}

// Defined here because ChangeRelay is incomplete in the header.
PowerModeSection::~PowerModeSection() = default;

void PowerModeSection::sync() {
    const auto current = model_.powerModes().powerModes.get().value_or(core::PowerModeSettings{});
    battery_->setSelection(value(current.battery));
    adapter_->setSelection(value(current.charger));
    // Disabling the section disables both pickers with it, as they are its children.
    setEnabled(model_.controlAvailable());
}

void PowerModeSection::choose(bool batteryRow, PowerMode mode) {
    if (!model_.controlAvailable()) {
        // The rows are disabled then; a pick that still arrives says why nothing happens.
        model_.actionError.set(std::string(model::PowerModes::powerModesNeedHelperText));
        return;
    }
    // The modes are read again at the moment of the pick, so the other source keeps the model's
    // latest value.
    model_.powerModes().setPowerMode(
        powerModeChoice(model_.powerModes().powerModes.get(), batteryRow, mode));
}

}  // namespace tw::popover
