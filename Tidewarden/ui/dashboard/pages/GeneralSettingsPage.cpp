/*
 * Builds a column of settings cards and keeps their controls in step with the model. The
 * constructor makes the cards from top to bottom, then connects a relay on the model's change
 * signal to sync(), and runs sync() once to fill the controls in. A click travels the other way:
 * its handler passes a small change to edit(), which applies it to a fresh copy of the preferences
 * and hands that copy to the model. Launch at login is the exception, since that state lives in
 * its own object and not in the preferences. sync() reads every control's state back from the
 * model, so it may run at any time once all cards exist.
 */
#include "Tidewarden/ui/dashboard/pages/GeneralSettingsPage.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/present/HealthText.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/dashboard/pages/PopoverSectionsEditor.hpp"
#include "Tidewarden/ui/dashboard/pages/UpdatesCard.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/desktop/SettingsOpener.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::dashboard {

using model::AppearanceMode;
using model::AppPreferences;
using model::HealthSource;
using model::MenuBarExtra;
using model::MenuBarStyle;

// Turns the mode's raw value into a label by raising its first letter, so a raw value of "dark"
// would read "Dark". A new mode therefore gets its label from its raw value, with no table to
// extend here.
QString appearanceLabel(AppearanceMode mode) {
    // The length is passed along with the pointer, so the conversion doesn't depend on a
    // terminating zero after the raw value.
    QString raw = QString::fromUtf8(model::rawValue(mode).data(),
                                    static_cast<qsizetype>(model::rawValue(mode).size()));
    // Indexing the first character of an empty string is out of range, hence the check.
    if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
    return raw;
}

// Whatever isn't macOS reads "Hardware", so a third source would need its own branch here.
QString healthSourceLabel(HealthSource source) {
    return source == HealthSource::macOS ? QStringLiteral("macOS") : QStringLiteral("Hardware");
}

// The switch has no default, which lets the compiler warn when a style is added without a label.
QString menuBarStyleLabel(MenuBarStyle style) {
    switch (style) {
        case MenuBarStyle::batteryPercent:
            return QStringLiteral("Battery + %");
        case MenuBarStyle::battery:
            return QStringLiteral("Battery");
        case MenuBarStyle::ring:
            return QStringLiteral("Ring");
        case MenuBarStyle::percentOnly:
            return QStringLiteral("Percentage");
        case MenuBarStyle::iconOnly:
            return QStringLiteral("Icon");
        case MenuBarStyle::appLogo:
            return QStringLiteral("Tidewarden logo");
    }
    // Reached only by a value outside the enumerators, for example a bad cast from an integer; the
    // label is then a null string.
    return {};
}

QString menuBarExtraLabel(MenuBarExtra extra) {
    switch (extra) {
        case MenuBarExtra::temperature:
            return QStringLiteral("Temperature");
        case MenuBarExtra::power:
            return QStringLiteral("Power draw");
        case MenuBarExtra::timeRemaining:
            return QStringLiteral("Time remaining");
        case MenuBarExtra::health:
            return QStringLiteral("Health");
    }
    return {};
}

// Takes the list by value so a caller can move its own list in and assign the result back.
// Removing before appending makes a repeated "on" harmless: {temperature, health} with temperature
// switched on gives {health, temperature}, and switched off gives {health}.
std::vector<MenuBarExtra> switchExtra(std::vector<MenuBarExtra> extras, MenuBarExtra extra,
                                      bool on) {
    // std::remove only shifts the kept entries forward, in their old order; erase then cuts off
    // the leftover tail.
    extras.erase(std::remove(extras.begin(), extras.end(), extra), extras.end());
    if (on) extras.push_back(extra);
    return extras;
}

QString healthPreview(const core::BatterySnapshot& snapshot) {
    using model::HealthSource;
    // Checked before the call, so healthText() is asked for macOS's figure only when the snapshot
    // has one. The hardware figure below is asked for unconditionally.
    const std::string macOS = snapshot.macOSHealthPercent
                                  ? present::healthText(snapshot, HealthSource::macOS)
                                  : std::string(present::kNoValue);
    return QString::fromStdString("macOS " + macOS + " · hardware " +
                                  present::healthText(snapshot, HealthSource::hardware));
}

namespace {

// Keeps "not given" apart from "given": a null pointer becomes nullopt, while an empty string
// would still count as a value.
std::optional<QString> text(const char* value) {
    if (!value) return std::nullopt;
    return QString::fromUtf8(value);
}

// Makes the row without a parent; the callers pass it straight to a row container. A null symbol
// or help text leaves that part of the row unset.
design::ToggleRow* toggleRow(const char* title, const char* symbol = nullptr,
                             const char* help = nullptr) {
    return new design::ToggleRow(
        {QString::fromUtf8(title), std::nullopt, text(symbol), text(help)});
}

// Builds one segment for each enumerator, in the array's order. The value is stored as a plain int
// in the QVariant, so the handlers of picked and the setSelection() calls in sync() have to use
// the same int form.
template <class Enum, std::size_t N>
QList<design::BrimSegmented::Option> options(const std::array<Enum, N>& cases,
                                             QString (*label)(Enum)) {
    QList<design::BrimSegmented::Option> list;
    for (Enum value : cases) list.append({QVariant(static_cast<int>(value)), label(value)});
    return list;
}

// Unlike the help text, the symbol isn't optional here: it is converted directly and doesn't go
// through text().
design::BrimCard* card(const char* title, const char* symbol, const char* help, QWidget* parent) {
    return new design::BrimCard(
        {QString::fromUtf8(title), std::nullopt, QString::fromUtf8(symbol), text(help), 14},
        parent);
}

}  // namespace

// The model is held by reference and the services as plain pointers that are never deleted here,
// so all of them must outlive the page.
GeneralSettingsPage::GeneralSettingsPage(model::AppModel& model, Services services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(18);
    page->setAlignment(Qt::AlignTop);

    page->addWidget(startupCard());
    // Reads the member services_, because the parameter was moved from in the initialiser list.
    page->addWidget(new UpdatesCard(services_.updater, versionOrDefault(services_.version), this));
    page->addWidget(displayCard());
    page->addWidget(notificationsCard());
    page->addWidget(menuBarCard());
    page->addWidget(tintCard());
    page->addWidget(new PopoverSectionsEditor(model_, this));

    // Connected only after every card is built. The control pointers have no initial value apart
    // from the extras, so a sync() that ran earlier would follow pointers that were never set.
    relay_ = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    QObject::connect(relay_, &platform::qt::ChangeRelay::changed, this, [this] { sync(); });
    // The controls are created without their real state, so this first pass gives them their
    // values before the page is shown.
    sync();
}

// Two of the three switches edit the preferences; launch at login acts on the model's separate
// login object.
QWidget* GeneralSettingsPage::startupCard() {
    auto* startup = card("Startup", "power", nullptr, this);
    auto* startupRows = new design::RowStack;
    launchAtLogin_ = toggleRow("Launch at login");
    launchAtLogin_->setObjectName(QStringLiteral("launchAtLoginRow"));
    openAtLaunch_ = toggleRow("Open the dashboard at launch");
    openAtLaunch_->setObjectName(QStringLiteral("openAtLaunchRow"));
    dock_ = toggleRow("Show in the Dock");
    dock_->setObjectName(QStringLiteral("dockRow"));
    for (auto* row : {launchAtLogin_, openAtLaunch_, dock_}) startupRows->addRow(row);
    startup->addContent(startupRows);
    // clicked is emitted for a click and not for setChecked(), so sync() can put the switch back
    // after a failed attempt without starting another one.
    QObject::connect(launchAtLogin_->toggle(), &QAbstractButton::clicked, this, [this](bool on) {
        model_.launchAtLogin().set(on);
        // The switch shows the registration as it stands after the attempt, not the click.
        sync();
    });
    QObject::connect(openAtLaunch_->toggle(), &QAbstractButton::clicked, this,
                     [this](bool on) { edit([on](AppPreferences& p) { p.showOnStartup = on; }); });
    QObject::connect(dock_->toggle(), &QAbstractButton::clicked, this,
                     [this](bool on) { edit([on](AppPreferences& p) { p.showDockIcon = on; }); });
    return startup;
}

QWidget* GeneralSettingsPage::displayCard() {
    auto* display = card("Display", "circle.lefthalf.filled", nullptr, this);
    auto* displayRows = new design::RowStack;
    // Created with an invalid QVariant as its selection; sync() supplies the real one before the
    // constructor ends.
    appearance_ = new design::BrimSegmented(options(model::kAllAppearanceModes, &appearanceLabel),
                                            QVariant(), false);
    appearance_->setObjectName(QStringLiteral("appearanceControl"));
    appearance_->setFixedWidth(220);
    displayRows->addRow(new design::SettingRow(
        {QStringLiteral("Appearance"), std::nullopt, std::nullopt,
         QStringLiteral("Dark mode re-tints surfaces, the layout stays the same.")},
        appearance_));
    healthSource_ = new design::BrimSegmented(options(model::kAllHealthSources, &healthSourceLabel),
                                              QVariant(), false);
    healthSource_->setObjectName(QStringLiteral("healthSourceControl"));
    healthSource_->setFixedWidth(180);
    // Kept as a member because sync() rewrites the row's detail line with both health figures
    // whenever the model changes.
    healthRow_ = new design::SettingRow(
        {QStringLiteral("Battery health"), QString(), std::nullopt,
         QStringLiteral(
             "macOS's own figure: the “Maximum Capacity” in System Settings › Battery, or on "
             "Intel Macs the full-charge capacity System Information reports, against the design "
             "capacity. The hardware value compares the battery's raw full-charge capacity with "
             "its design capacity, and is usually a few percent lower. Your choice applies to the "
             "menu bar window, the dashboard and the menu bar.")},
        healthSource_);
    healthRow_->setObjectName(QStringLiteral("healthRow"));
    displayRows->addRow(healthRow_);
    display->addContent(displayRows);
    // The picked value is the int that options() stored, so the cast back gives the same
    // enumerator. It is captured by value, since edit() runs the change on a copy of the
    // preferences.
    QObject::connect(appearance_, &design::BrimSegmented::picked, this, [this](const QVariant& v) {
        edit([mode = static_cast<AppearanceMode>(v.toInt())](AppPreferences& p) {
            p.appearance = mode;
        });
    });
    QObject::connect(healthSource_, &design::BrimSegmented::picked, this,
                     [this](const QVariant& v) {
                         edit([source = static_cast<HealthSource>(v.toInt())](AppPreferences& p) {
                             p.healthSource = source;
                         });
                     });
    return display;
}

// Holds two switches, a test button and a warning banner. sync() decides which of them can be used
// and whether the banner shows, so the handlers here don't touch one another's controls.
QWidget* GeneralSettingsPage::notificationsCard() {
    auto* notices = new design::LooseRows(this);
    notifications_ = toggleRow(
        "Notify me about charging events", "bell",
        "When the limit is reached, a discharge finishes, or Heat Guard pauses charging.");
    notifications_->setObjectName(QStringLiteral("notificationsRow"));
    notices->addRow(notifications_);
    sendTest_ = new design::BrimButton(QStringLiteral("Send test"),
                                       {design::BrimButtonKind::secondary, true, false});
    sendTest_->setObjectName(QStringLiteral("sendTestButton"));
    notices->addRow(
        new design::SettingRow({QStringLiteral("Check that banners appear"), std::nullopt,
                                QStringLiteral("bell.badge"), std::nullopt},
                               sendTest_));
    energyAlerts_ = toggleRow("Notify me when an app uses significant energy", "flame",
                              "When an app uses 1 W or more for five minutes in a row.");
    energyAlerts_->setObjectName(QStringLiteral("energyAlertsRow"));
    notices->addRow(energyAlerts_);
    // Stays in the layout all the time and is only shown or hidden by sync(), depending on whether
    // the model reports that notifications are blocked.
    banner_ = new QWidget;
    banner_->setObjectName(QStringLiteral("blockedBanner"));
    auto* bannerLine = new QHBoxLayout(banner_);
    bannerLine->setContentsMargins(0, 6, 0, 6);
    bannerLine->setSpacing(8);
    bannerLine->addWidget(
        new design::SymbolView("exclamationmark.triangle.fill", 11.4,
                               design::Tone(design::Tone::warning).foreground(), banner_),
        0, Qt::AlignTop);
    // The text takes the stretch factor of 1, so it gets the spare width and wraps, while the
    // symbol and the button keep their own size at the top edge.
    bannerLine->addWidget(
        new design::WrappedText(
            QStringLiteral("macOS isn't showing Tidewarden's notifications. Turn on Allow "
                           "notifications in System Settings › Notifications › Tidewarden. They "
                           "still appear under the bell."),
            design::Typography::caption(), design::Palette::textMuted(), banner_),
        1);
    bannerLine->addSpacing(8);
    openSettings_ = new design::BrimButton(QStringLiteral("Notification Settings"),
                                           {design::BrimButtonKind::ghost, true, false}, banner_);
    openSettings_->setObjectName(QStringLiteral("notificationSettingsButton"));
    bannerLine->addWidget(openSettings_, 0, Qt::AlignTop);
    notices->addRow(banner_);
    QObject::connect(notifications_->toggle(), &QAbstractButton::clicked, this, [this](bool on) {
        edit([on](AppPreferences& p) { p.notificationsEnabled = on; });
    });
    // Goes directly to the model's notices and not through edit(), because a test changes no
    // preference.
    QObject::connect(sendTest_, &QAbstractButton::clicked, this,
                     [this] { model_.notices().sendTestNotification(); });
    QObject::connect(energyAlerts_->toggle(), &QAbstractButton::clicked, this,
                     [this](bool on) { edit([on](AppPreferences& p) { p.energyAlerts = on; }); });
    QObject::connect(openSettings_, &QAbstractButton::clicked, this,
                     [this] { openNotificationSettings(); });
    return notices;
}

// Combines a single choice, the icon style, with one independent switch for each extra. The style
// is stored as one value and the extras as an ordered list.
QWidget* GeneralSettingsPage::menuBarCard() {
    auto* menuBar = card("Menu bar", "menubar.rectangle",
                         "The small tick on the battery icon marks your charge limit.", this);
    auto* menuRows = new design::RowStack;
    icon_ = new QComboBox;
    icon_->setObjectName(QStringLiteral("iconPicker"));
    // Each entry carries its style as item data, so both directions go by value and the order of
    // the entries can change without touching the handler or sync().
    for (MenuBarStyle style : model::kAllMenuBarStyles) {
        icon_->addItem(menuBarStyleLabel(style), static_cast<int>(style));
    }
    icon_->setFixedWidth(160);
    icon_->setAccessibleName(QStringLiteral("Icon"));
    menuRows->addRow(new design::SettingRow(
        {QStringLiteral("Icon"), std::nullopt, std::nullopt, std::nullopt}, icon_));
    // activated is emitted when the user picks an entry, not when setCurrentIndex() is called, so
    // a refresh from the model never comes back as an edit.
    QObject::connect(icon_, &QComboBox::activated, this, [this](int index) {
        const QVariant value = icon_->itemData(index);
        // itemData() returns an invalid QVariant for an index without an entry; converting that
        // would give 0 and silently choose whichever style has that value.
        if (!value.isValid()) return;
        edit([style = static_cast<MenuBarStyle>(value.toInt())](AppPreferences& p) {
            p.menuBarStyle = style;
        });
    });
    for (MenuBarExtra extra : model::kAllMenuBarExtras) {
        // The label is lowered to fit in the middle of the phrase: "Power draw" becomes "Show
        // power draw".
        auto* row =
            new design::ToggleRow({QStringLiteral("Show ") + menuBarExtraLabel(extra).toLower(),
                                   std::nullopt, std::nullopt, std::nullopt});
        // The enumerator's number is the slot, and extras_ has four slots, so the values must stay
        // within 0 to 3. This index isn't checked, while extraRow() throws for one past the end.
        extras_[static_cast<std::size_t>(extra)] = row;
        menuRows->addRow(row);
        // The extra is captured by value, because the loop variable is gone by the time the switch
        // is clicked.
        QObject::connect(row->toggle(), &QAbstractButton::clicked, this, [this, extra](bool on) {
            edit([extra, on](AppPreferences& p) {
                // Moving the list out is fine here: p is edit()'s own copy, and the result is
                // assigned back in the same statement.
                p.menuBarExtras = switchExtra(std::move(p.menuBarExtras), extra, on);
            });
        });
    }
    menuBar->addContent(menuRows);
    return menuBar;
}

QWidget* GeneralSettingsPage::tintCard() {
    auto* tintRows = new design::LooseRows(this);
    tint_ = toggleRow("Tint the icon yellow in Low Power Mode", "paintpalette");
    tint_->setObjectName(QStringLiteral("lowPowerTintRow"));
    tintRows->addRow(tint_);
    QObject::connect(tint_->toggle(), &QAbstractButton::clicked, this,
                     [this](bool on) { edit([on](AppPreferences& p) { p.lowPowerTint = on; }); });
    return tintRows;
}

// The one way from a control to the preferences. It starts from the model's current values and not
// from what the controls show, so a change touches its own field and leaves the others as they
// are. It doesn't call sync(); the refresh comes through the relay.
void GeneralSettingsPage::edit(const std::function<void(AppPreferences&)>& change) {
    AppPreferences prefs = model_.preferences.get();
    change(prefs);
    model_.setPreferences(std::move(prefs));
}

void GeneralSettingsPage::openNotificationSettings() {
    // The null check comes first, so an absent opener and one that returns false both fall through
    // to the message.
    if (services_.settingsOpener && services_.settingsOpener->openNotificationSettings()) return;
    // A click that visibly does nothing would leave the user guessing; say why instead.
    model_.actionError.set(std::string(kNoNotificationSettings));
}

// Copies the model's state into every control and changes nothing in the model. A new control
// needs a line here, or it keeps its first look when the model changes.
void GeneralSettingsPage::sync() {
    const AppPreferences& prefs = model_.preferences.get();
    // setChecked() emits toggled when the state changes. The blocker silences the toggle for this
    // one call and lifts itself when the lambda returns, so later clicks still get through.
    const auto setSwitch = [](design::ToggleRow* row, bool on) {
        QSignalBlocker block(row->toggle());
        row->toggle()->setChecked(on);
    };
    // Asks the login object for its current state, so a refused registration shows as off even
    // right after the user clicked it on.
    setSwitch(launchAtLogin_, model_.launchAtLogin().enabled());
    setSwitch(openAtLaunch_, prefs.showOnStartup);
    setSwitch(dock_, prefs.showDockIcon);
    appearance_->setSelection(QVariant(static_cast<int>(prefs.appearance)));
    healthSource_->setSelection(QVariant(static_cast<int>(prefs.healthSource)));
    const auto& snapshot = model_.shownSnapshot();
    // Without a snapshot there are no figures to compare, so the line is hidden and also cleared,
    // which leaves no old reading behind.
    healthRow_->detailText()->setVisible(snapshot.has_value());
    healthRow_->detailText()->setPlainText(snapshot ? healthPreview(*snapshot) : QString());
    setSwitch(notifications_, prefs.notificationsEnabled);
    setSwitch(energyAlerts_, prefs.energyAlerts);
    // With notifications off, the test button and the energy switch are greyed out. The stored
    // energy choice isn't changed, so it comes back as it was once notifications are on again.
    sendTest_->setEnabled(prefs.notificationsEnabled);
    energyAlerts_->setEnabled(prefs.notificationsEnabled);
    banner_->setVisible(model_.notices().notificationProblem.get() ==
                        model::NotificationProblem::blocked);
    {
        // The braces end the blocker right after the index is set, so the combo box is silent for
        // no longer than needed.
        QSignalBlocker block(icon_);
        // findData() gives -1 for a style that isn't in the list, and the box then shows no
        // selection.
        icon_->setCurrentIndex(icon_->findData(static_cast<int>(prefs.menuBarStyle)));
    }
    // An extra counts as on when it is in the list at all; its position doesn't matter for the
    // switch.
    for (MenuBarExtra extra : model::kAllMenuBarExtras) {
        setSwitch(extraRow(extra), std::find(prefs.menuBarExtras.begin(), prefs.menuBarExtras.end(),
                                             extra) != prefs.menuBarExtras.end());
    }
    setSwitch(tint_, prefs.lowPowerTint);
}

}  // namespace tw::dashboard
