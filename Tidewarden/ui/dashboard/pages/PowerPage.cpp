/*
 * Lays out three cards for energy mode, keeping awake and the MagSafe light, and keeps their
 * controls in step with the model. State flows one way through `sync`, which reads the preferences
 * and sets the controls with their signals blocked. Choices flow back through `setToggle` and
 * `chooseSleepAgain`, which copy the preferences, change one field and assign the copy. Both
 * directions go by position: a row's index is its place in `kToggles`, and a menu index is its
 * place in `kSleepAgainPercents`.
 */
#include "Tidewarden/ui/dashboard/pages/PowerPage.hpp"

#include <QComboBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/dashboard/pages/MagSafeLEDPicker.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::dashboard {

namespace {

using Prefs = model::AppPreferences;

// Describes one switch as data, so a single loop can build the rows, another can show their state,
// and one method can store a click.
struct KeepAwakeToggle {
    const char* name;  // the row's object name
    const char* title;
    const char* help;  // may be null
    // Names the preference without reading it; `sync` reads through it and `setToggle` writes
    // through it, so the two cannot end up on different fields.
    bool Prefs::*field;
};

// The place in this table is the row number used by `toggles_` and `setToggle`, and also the order
// on screen. `toggles_` has four places as well, so a change in length has to be made in both.
constexpr std::array<KeepAwakeToggle, 4> kToggles = {{
    {"displaySleepRow", "Let the display sleep",
     "The screen can turn off while the Mac keeps running.",
     &Prefs::allowDisplaySleepWhilePrevented},
    {"muteRow", "Mute sound when the display turns off", nullptr,
     &Prefs::muteWhenDisplayOffAndSleepDisabled},
    {"lockRow", "Lock the screen when the lid closes", nullptr,
     &Prefs::lockWhenLidClosedAndSleepDisabled},
    {"unplugRow", "Allow sleep again when unplugged",
     "Stops a keep-awake session from draining an unplugged Mac.", &Prefs::reenableSleepOnUnplug},
}};

// Puts a handed-in section into its card, or an empty place when there is none yet.
QWidget* placed(QWidget* section) {
    // A null section becomes a plain widget, so the caller can name it and add it without a test
    // of its own.
    QWidget* place = section ? section : new QWidget;
    // Lets the section fill the card's width while its own vertical policy stays in force.
    place->setSizePolicy(QSizePolicy::Expanding, place->sizePolicy().verticalPolicy());
    return place;
}

}  // namespace

QString energyModeHelp(bool offersHighPower) {
    return offersHighPower
               ? QStringLiteral(
                     "The macOS power mode on battery and on the adapter. Low Power saves energy, "
                     "High Power lets the chip run hotter for sustained work.")
               : QStringLiteral(
                     "The macOS power mode on battery and on the adapter. Low Power reduces "
                     "performance and brightness to save energy.");
}

// Zero stands for no battery level, so it gets a word instead of a percentage.
QString sleepAgainLabel(int percent) {
    if (percent == 0) return QStringLiteral("Off");
    return QString::fromStdString(present::percentText(percent)) + QStringLiteral(" battery");
}

// Looks for an exact match and never rounds: 15 gives 2, while 25 gives none. The empty result has
// to differ from index 0, because that is the valid choice "Off".
std::optional<int> sleepAgainIndex(int percent) {
    for (std::size_t i = 0; i < kSleepAgainPercents.size(); ++i) {
        if (kSleepAgainPercents[i] == percent) return static_cast<int>(i);
    }
    return std::nullopt;
}

// Adds the cards from top to bottom. The relay and the first `sync` come last, because `sync` uses
// the switches, the menu, the helper note and the MagSafe card.
PowerPage::PowerPage(model::AppModel& model, Places places, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(18);
    page->setAlignment(Qt::AlignTop);

    energyCard_ =
        new design::BrimCard({QStringLiteral("Energy mode"), std::nullopt, QStringLiteral("leaf"),
                              energyModeHelp(places.offersHighPower), 14},
                             this);
    energyCard_->setObjectName(QStringLiteral("energyCard"));
    auto* powerMode = placed(places.powerModeSection);
    powerMode->setObjectName(QStringLiteral("powerModeSection"));
    energyCard_->addContent(powerMode);
    // Lies under the section in the same card; `sync` shows it while the model reports that
    // control is not available.
    helperNote_ = new design::TextLine(QStringLiteral("Install the helper to change energy modes."),
                                       design::Typography::font(design::Face::regular, 11.4),
                                       design::Palette::textMuted(), energyCard_);
    helperNote_->setObjectName(QStringLiteral("helperNote"));
    energyCard_->addContent(helperNote_);
    page->addWidget(energyCard_);

    keepAwakeCard_ = new design::BrimCard(
        {QStringLiteral("Keep awake"), std::nullopt, QStringLiteral("cup.and.saucer"),
         QStringLiteral("Stop your Mac from sleeping for a while."), 14},
        this);
    keepAwakeCard_->setObjectName(QStringLiteral("keepAwakeCard"));
    auto* sleepControl = placed(places.sleepControlSection);
    sleepControl->setObjectName(QStringLiteral("sleepControlSection"));
    keepAwakeCard_->addContent(sleepControl);
    keepAwakeCard_->addContent(new design::BrimDivider);
    auto* rows = new design::RowStack;
    for (std::size_t i = 0; i < kToggles.size(); ++i) {
        const auto& toggle = kToggles[i];
        std::optional<QString> help;
        // Converts only a text that exists. Converting null would leave the optional holding an
        // empty string, which is not the same as having no help.
        if (toggle.help) help = QString::fromUtf8(toggle.help);
        auto* row = new design::ToggleRow(
            {QString::fromUtf8(toggle.title), std::nullopt, std::nullopt, help});
        row->setObjectName(QString::fromUtf8(toggle.name));
        toggles_[i] = row;
        rows->addRow(row);
        // Captured by value below, so each row keeps its own number after the loop has moved on.
        const int index = static_cast<int>(i);
        // `clicked` comes from a user's action and not from `setChecked`, and it carries the state
        // after the click.
        QObject::connect(row->toggle(), &QAbstractButton::clicked, this,
                         [this, index](bool on) { setToggle(index, on); });
    }
    sleepAgain_ = new QComboBox;
    sleepAgain_->setObjectName(QStringLiteral("sleepAgainPicker"));
    // Items are added in array order, which is what lets `chooseSleepAgain` use the item index as
    // an array index.
    for (int percent : kSleepAgainPercents) sleepAgain_->addItem(sleepAgainLabel(percent), percent);
    sleepAgain_->setFixedWidth(150);
    sleepAgain_->setAccessibleName(QStringLiteral("Allow sleep again at"));
    // `activated` reports a choice by the user, not an index set by code, so `sync` cannot write a
    // preference through it.
    QObject::connect(sleepAgain_, &QComboBox::activated, this,
                     [this](int index) { chooseSleepAgain(index); });
    rows->addRow(new design::SettingRow(
        {QStringLiteral("Allow sleep again at"), std::nullopt, std::nullopt, std::nullopt},
        sleepAgain_));
    keepAwakeCard_->addContent(rows);
    page->addWidget(keepAwakeCard_);

    magSafeCard_ = new design::BrimCard(
        {QStringLiteral("MagSafe light"), std::nullopt, QStringLiteral("light.beacon.max"),
         QStringLiteral("“Charge state” lights green when anchored at the limit and orange while "
                        "charging."),
         14},
        this);
    magSafeCard_->setObjectName(QStringLiteral("magSafeCard"));
    picker_ = new MagSafeLEDPicker(model_, magSafeCard_);
    picker_->setObjectName(QStringLiteral("magSafePicker"));
    magSafeCard_->addContent(picker_);
    page->addWidget(magSafeCard_);

    relay_ = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    QObject::connect(relay_, &platform::qt::ChangeRelay::changed, this, [this] { sync(); });
    sync();
}

// Writes to the controls only and leaves the model alone, so it can run at any change. The
// blockers keep listeners from taking a restored state for a new choice.
void PowerPage::sync() {
    const Prefs& prefs = model_.preferences.get();
    for (std::size_t i = 0; i < kToggles.size(); ++i) {
        QSignalBlocker block(toggles_[i]->toggle());
        toggles_[i]->toggle()->setChecked(prefs.*(kToggles[i].field));
    }
    {
        // A stored level the picker does not offer shows no choice and is never written back.
        QSignalBlocker block(sleepAgain_);
        // The index -1 clears the selection. A stored 20 selects index 3; a stored 25 selects
        // nothing.
        sleepAgain_->setCurrentIndex(sleepAgainIndex(prefs.reenableSleepAtPercent).value_or(-1));
        // While the unplug switch is on, the level cannot be changed, but it stays stored and
        // visible, ready for when the switch goes off.
        sleepAgain_->setEnabled(!prefs.reenableSleepOnUnplug);
    }
    helperNote_->setVisible(!model_.controlAvailable());
    magSafeCard_->setVisible(model_.hasMagSafe.get());
}

// Row 2, for example, writes `lockWhenLidClosedAndSleepDisabled`. A number outside the table makes
// `at` throw, and that includes a negative one, which the cast turns into a very large index.
void PowerPage::setToggle(int row, bool on) {
    Prefs prefs = model_.preferences.get();
    prefs.*(kToggles.at(static_cast<std::size_t>(row)).field) = on;
    model_.setPreferences(std::move(prefs));
}

// Drops an index outside the choices, such as the -1 of an empty selection. Index 3 stores 20 and
// index 0 stores 0, which is "Off".
void PowerPage::chooseSleepAgain(int index) {
    if (index < 0 || index >= static_cast<int>(kSleepAgainPercents.size())) return;
    Prefs prefs = model_.preferences.get();
    prefs.reenableSleepAtPercent = kSleepAgainPercents[static_cast<std::size_t>(index)];
    model_.setPreferences(std::move(prefs));
}

}  // namespace tw::dashboard
