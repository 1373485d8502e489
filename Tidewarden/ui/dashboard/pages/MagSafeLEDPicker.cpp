/*
 * Lets the user choose how the LED behaves and which colours it shows. Every control reports its
 * pick to choose(), which has the model's executor apply withLEDChoice() to the settings. The
 * controls are set from those settings by sync(), once at construction and again on each model
 * change, so the picker stores no choice of its own. An LEDField value links each control to the
 * setting it reads and writes.
 */
#include "Tidewarden/ui/dashboard/pages/MagSafeLEDPicker.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::dashboard {

namespace {

using shared::MagSafeLEDMode;

// Turns a control's integer back into a mode by searching the offered colours. A plain cast would
// also accept numbers that no option stands for; here they give no value.
std::optional<MagSafeLEDMode> offeredColour(int value) {
    for (const auto& [mode, label] : kLEDColourOptions) {
        if (static_cast<int>(mode) == value) return mode;
    }
    return std::nullopt;
}

// Used by the fixed-colour control and by each state row, so they all offer the same colours in
// the same order.
QList<design::BrimSegmented::Option> colourOptions() {
    QList<design::BrimSegmented::Option> options;
    for (const auto& [mode, label] : kLEDColourOptions) {
        options.append({QVariant(static_cast<int>(mode)), QString::fromUtf8(label)});
    }
    return options;
}

// A line in which `control` takes the width offered, up to `widest`, from the leading edge.
QHBoxLayout* upTo(QWidget* control, int widest) {
    // The control has stretch 1 and the trailing space 0, so the control grows first and the space
    // takes what is left over its maximum. With 600 offered and `widest` at 460, the control gets
    // 460 and the space 140.
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    control->setMaximumWidth(widest);
    control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->addWidget(control, 1);
    line->addStretch(0);
    return line;
}

// Must produce the same integer form as colourOptions(), or the control would find no matching
// segment to select.
QVariant colourValue(MagSafeLEDMode mode) {
    return QVariant(static_cast<int>(mode));
}

struct StateRow {
    const char* title;
    const char* help;
    LEDField field;
};

// Adding or moving a row changes the screen order and the index into `states_`, which needs one
// slot for each row.
constexpr std::array<StateRow, 3> kStateRows = {{
    {"While charging", "The battery is filling up.", LEDField::chargingLight},
    {"At the limit", "Anchored, drifting or paused by Heat Guard.", LEDField::holdingLight},
    {"While discharging", "The battery powers the Mac.", LEDField::dischargingLight},
}};

// Reads the setting that withLEDChoice() writes for the same field; the two switches have to
// agree, or a row would show one colour and change another.
MagSafeLEDMode stateColour(const core::ChargeSettings& settings, LEDField field) {
    switch (field) {
        case LEDField::chargingLight:
            return settings.chargingLight;
        case LEDField::holdingLight:
            return settings.holdingLight;
        case LEDField::dischargingLight:
            return settings.dischargingLight;
        case LEDField::manualColour:
            return settings.manualLED;
        case LEDField::behavior:
            break;
    }
    // Reached for `behavior`, which is not a colour. No entry of kStateRows uses it.
    return settings.manualLED;
}

}  // namespace

// Works on its own copy and changes one field at most, so all other settings come back as they
// went in. A value that is not among the offered options returns the settings unchanged.
core::ChargeSettings withLEDChoice(core::ChargeSettings settings, LEDField field, int value) {
    // Behaviours are looked up in their own list, since the same integer may mean something else
    // as a colour.
    if (field == LEDField::behavior) {
        for (const auto& [behavior, label] : kLEDBehaviorOptions) {
            if (static_cast<int>(behavior) == value) settings.ledBehavior = behavior;
        }
        return settings;
    }
    const auto colour = offeredColour(value);
    if (!colour) return settings;
    switch (field) {
        case LEDField::manualColour:
            settings.manualLED = *colour;
            break;
        case LEDField::chargingLight:
            settings.chargingLight = *colour;
            break;
        case LEDField::holdingLight:
            settings.holdingLight = *colour;
            break;
        case LEDField::dischargingLight:
            settings.dischargingLight = *colour;
            break;
        // Already dealt with above; listed so that the switch names each field.
        case LEDField::behavior:
            break;
    }
    return settings;
}

MagSafeLEDPicker::MagSafeLEDPicker(model::AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignTop);

    QList<design::BrimSegmented::Option> behaviours;
    for (const auto& [behavior, label] : kLEDBehaviorOptions) {
        behaviours.append({QVariant(static_cast<int>(behavior)), QString::fromUtf8(label)});
    }
    // Starts without a selection; sync() at the end of the constructor sets the real one.
    behaviour_ = new design::BrimSegmented(behaviours, QVariant(), false, this);
    behaviour_->setObjectName(QStringLiteral("behaviourControl"));
    column->addLayout(upTo(behaviour_, 460));
    QObject::connect(behaviour_, &design::BrimSegmented::picked, this,
                     [this](const QVariant& v) { choose(LEDField::behavior, v.toInt()); });

    // The colour control sits in a widget of its own so that sync() can hide the whole area at
    // once.
    fixedArea_ = new QWidget(this);
    fixedArea_->setObjectName(QStringLiteral("fixedColourArea"));
    auto* fixedLine = new QVBoxLayout(fixedArea_);
    fixedLine->setContentsMargins(0, 0, 0, 0);
    fixed_ = new design::BrimSegmented(colourOptions(), QVariant(), true, fixedArea_);
    fixed_->setObjectName(QStringLiteral("fixedColourControl"));
    fixedLine->addLayout(upTo(fixed_, 360));
    column->addWidget(fixedArea_);
    QObject::connect(fixed_, &design::BrimSegmented::picked, this,
                     [this](const QVariant& v) { choose(LEDField::manualColour, v.toInt()); });

    stateRows_ = new QWidget(this);
    stateRows_->setObjectName(QStringLiteral("stateRows"));
    auto* rows = new QVBoxLayout(stateRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (std::size_t i = 0; i < kStateRows.size(); ++i) {
        const auto& row = kStateRows[i];
        auto* control = new design::BrimSegmented(colourOptions(), QVariant(), true);
        control->setFixedWidth(300);
        control->setObjectName(QStringLiteral("stateControl%1").arg(i));
        // Stored under the row's index, because sync() pairs `states_[i]` with `kStateRows[i]`.
        states_[i] = control;
        rows->addWidget(new design::SettingRow(
            {QString::fromUtf8(row.title), std::nullopt, std::nullopt, QString::fromUtf8(row.help)},
            control, stateRows_));
        // Dividers go between rows only: three rows get two, after index 0 and index 1.
        if (i + 1 < kStateRows.size()) rows->addWidget(new design::BrimDivider(stateRows_));
        // Captured by value, so each control keeps its own field after the loop has moved on.
        const LEDField field = row.field;
        QObject::connect(control, &design::BrimSegmented::picked, this,
                         [this, field](const QVariant& v) { choose(field, v.toInt()); });
    }
    column->addWidget(stateRows_);

    relay_ = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    QObject::connect(relay_, &platform::qt::ChangeRelay::changed, this, [this] { sync(); });
    // Comes after all controls exist, as it sets every one of them.
    sync();
}

// Sets the hidden controls as well, so an area already has the right colours when a change of
// behaviour reveals it.
void MagSafeLEDPicker::sync() {
    const core::ChargeSettings& settings = model_.engine().settings().get();
    behaviour_->setSelection(QVariant(static_cast<int>(settings.ledBehavior)));
    fixed_->setSelection(colourValue(settings.manualLED));
    for (std::size_t i = 0; i < kStateRows.size(); ++i) {
        states_[i]->setSelection(colourValue(stateColour(settings, kStateRows[i].field)));
    }
    // At most one of the two areas is visible; a behaviour that is neither `manual` nor
    // `indicateState` hides both.
    fixedArea_->setVisible(settings.ledBehavior == core::LEDBehavior::manual);
    stateRows_->setVisible(settings.ledBehavior == core::LEDBehavior::indicateState);
}

void MagSafeLEDPicker::choose(LEDField field, int value) {
    // The choice is handed over by value and applied to the settings as they are when the update
    // runs on the model's own executor, whether or not this picker is still open.
    platform::async::spawn(model_.mainActor(), model_.chargeActions().updateSettings(
                                                   [field, value](core::ChargeSettings& s) {
                                                       // `s` holds the settings at the time of the update,
                                                       // so changes made to other fields since the pick are
                                                       // kept.
                                                       s = withLEDChoice(s, field, value);
                                                   }));
}

}  // namespace tw::dashboard
