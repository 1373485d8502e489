/*
 * Turns the charge settings and the Mac's ability to discharge while plugged in into three row
 * states, and keeps three switch rows in step with them. A change in the model reaches sync
 * through the relay, and sync recomputes the states and hands one to each row. A click goes the
 * other way: the row calls back into set, which spawns a settings update on the model's actor. The
 * rows are matched by array position, so modeRows, the constructor and sync must agree on the
 * order. The third row lives inside a wrapper that can disable it and is reached through that
 * wrapper.
 */
#include "Tidewarden/ui/popover/ModesSection.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::popover {

namespace {

using design::Face;
using design::Palette;
using design::Typography;

QString cannotDischargeHelp() {
    // The size is passed along with the pointer, so the conversion doesn't depend on a terminating
    // null.
    return QString::fromUtf8(model::ChargeActions::cannotDischargeText.data(),
                             static_cast<int>(model::ChargeActions::cannotDischargeText.size()));
}

}  // namespace

// Index 0 is Drift, 1 Heat Guard and 2 automatic discharge; callers rely on these positions. The
// settings are just read: with automaticDischarge stored as true on a Mac that can't discharge,
// the row is off but the stored value stays, so it shows on again if the ability returns.
std::array<ModeRowState, 3> modeRows(const core::ChargeSettings& s, bool canDischargePluggedIn) {
    return {{
        {"sailboat.fill", design::Tone::neutral, "Drift",
         "Let it drift " + present::percentText(s.sailingLevel) + " before recharging",
         s.sailingEnabled},
        {"thermometer.sun.fill", design::Tone::warning, "Heat Guard",
         present::formatNumber("Pause charging above %.0f °C", s.maxTemperatureC),
         s.heatProtectionEnabled},
        {"arrow.down.circle.fill", design::Tone::processing, "Automatic discharge",
         canDischargePluggedIn ? "Drain down to the limit when above it"
                               : "This Mac can't switch off its charger",
         s.automaticDischarge && canDischargePluggedIn},
    }};
}

// Works on its own copy, so the caller's settings change only if the result is assigned back. A
// mode outside the enum's values returns the copy unchanged.
core::ChargeSettings withMode(core::ChargeSettings current, ChargingMode mode, bool on) {
    switch (mode) {
        case ChargingMode::drift:
            current.sailingEnabled = on;
            break;
        case ChargingMode::heatGuard:
            current.heatProtectionEnabled = on;
            break;
        case ChargingMode::automaticDischarge:
            current.automaticDischarge = on;
            break;
    }
    return current;
}

// ---- ModeRow

ModeRow::ModeRow(ModeRowState state, std::function<void(bool)> set, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);
    tile_ = new design::IconTile(state_.symbol, state_.isOn ? state_.tone : design::Tone::neutral,
                                 24, false);
    row->addWidget(tile_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = new design::TextLine(QString::fromStdString(state_.title),
                                  Typography::font(Face::medium, 11.875), Palette::textPrimary());
    detail_ = new design::TextLine(QString::fromStdString(state_.detail),
                                   Typography::font(Face::regular, 10.925), Palette::textMuted());
    detail_->setObjectName(QStringLiteral("detailLine"));
    texts->addWidget(title_);
    texts->addWidget(detail_);
    // The stretch of 1 gives the spare width to the texts, which pushes the switch to the far
    // edge.
    row->addLayout(texts, 1);
    switch_ = new design::BrimSwitch;
    switch_->setChecked(state_.isOn);
    switch_->setAccessibleName(QString::fromStdString(state_.title));
    row->addWidget(switch_);
    // Listens to clicked, which setChecked doesn't emit, so showing a new state from the model
    // never calls back into the settings. An empty callback leaves the switch without effect on
    // them.
    connect(switch_, &QAbstractButton::clicked, this, [set = std::move(set)](bool on) {
        if (set) set(on);
    });
}

// Brings tone, texts and switch up to date in place. The tile keeps the symbol it was built with,
// which suits modeRows, where each position has a fixed symbol.
void ModeRow::setState(const ModeRowState& state) {
    state_ = state;
    tile_->setTone(state_.isOn ? state_.tone : design::Tone::neutral);
    title_->setPlainText(QString::fromStdString(state_.title));
    detail_->setPlainText(QString::fromStdString(state_.detail));
    // setChecked emits toggled when the value changes; blocking it until the end of this method
    // keeps a listener from taking a model update for the user's own change.
    const QSignalBlocker block(switch_);
    switch_->setChecked(state_.isOn);
}

// ---- ModesSection

ModesSection::ModesSection(model::AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new design::PanelTitle(QStringLiteral("Charging modes"),
                                             "slider.horizontal.3", design::Tone::processing));
    column->addSpacing(2);

    // Used for the first two rows only; the discharge row reads the model for itself when its
    // factory runs.
    const auto rows =
        modeRows(model_.engine().settings().get(), model_.canDischargePluggedIn.get());
    drift_ = new ModeRow(rows[0], [this](bool on) { set(ChargingMode::drift, on); });
    heatGuard_ = new ModeRow(rows[1], [this](bool on) { set(ChargingMode::heatGuard, on); });
    column->addWidget(drift_);
    column->addWidget(heatGuard_);
    // The factory computes its state when it is called instead of capturing the rows above, so a
    // row built at a later time would start from the settings of that moment. It must return a
    // ModeRow, because row() casts the wrapper's control to that type without a check.
    dischargePlace_ = design::disabledWithHelp(
        [this]() -> QWidget* {
            const auto now =
                modeRows(model_.engine().settings().get(), model_.canDischargePluggedIn.get());
            return new ModeRow(now[2],
                               [this](bool on) { set(ChargingMode::automaticDischarge, on); });
        },
        !model_.canDischargePluggedIn.get(), cannotDischargeHelp());
    dischargePlace_->setObjectName(QStringLiteral("dischargePlace"));
    column->addWidget(dischargePlace_);

    // Connected last, since sync uses both plain rows and the wrapper without testing them for
    // null.
    relay_ = std::make_unique<platform::qt::ChangeRelay>(model_.objectWillChange);
    connect(relay_.get(), &platform::qt::ChangeRelay::changed, this, &ModesSection::sync);
}

// Defined here, where ChangeRelay is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
ModesSection::~ModesSection() = default;

ModeRow* ModesSection::row(ChargingMode mode) const {
    switch (mode) {
        case ChargingMode::drift:
            return drift_;
        case ChargingMode::heatGuard:
            return heatGuard_;
        case ChargingMode::automaticDischarge:
            // Asked of the wrapper on each call instead of being kept in a member as the other two
            // rows are.
            return static_cast<ModeRow*>(dischargePlace_->control());
    }
    return nullptr;
}

void ModesSection::sync() {
    const bool canDischarge = model_.canDischargePluggedIn.get();
    const auto rows = modeRows(model_.engine().settings().get(), canDischarge);
    drift_->setState(rows[0]);
    heatGuard_->setState(rows[1]);
    // The wrapper is updated before its row is looked up, so the new state goes to the control it
    // holds after the change.
    dischargePlace_->setDisabled(!canDischarge, cannotDischargeHelp());
    row(ChargingMode::automaticDischarge)->setState(rows[2]);
}

// Changes the settings only; the rows follow when the model announces the change and sync runs. If
// Drift and Heat Guard are clicked in quick succession, each task writes its own field, so the
// second doesn't put back the first one's old value.
void ModesSection::set(ChargingMode mode, bool on) {
    // Applied to the settings as they are when the task runs: another change may land before.
    platform::async::spawn(model_.mainActor(),
                           model_.chargeActions().updateSettings(
                               [mode, on](core::ChargeSettings& s) { s = withMode(s, mode, on); }));
}

}  // namespace tw::popover
