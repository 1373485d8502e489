/*
 * Shows what the update checker knows as a switch, a status line and one of two buttons, and
 * passes clicks back to it. A notice from the checker and a click on the switch both lead to
 * `follow`, which copies the checker's values into a plain struct and gives it to `showState` with
 * the current time. The texts come from free functions that are given what they need as arguments.
 * Without a checker the struct keeps its defaults, so the card shows a build that cannot check.
 */
#include "Tidewarden/ui/dashboard/pages/UpdatesCard.hpp"

#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "Tidewarden/present/UpdateChecker.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::dashboard {

// An empty string counts as no version.
QString versionOrDefault(const std::optional<std::string>& version) {
    if (!version || version->empty()) return QStringLiteral("1.0");
    return QString::fromStdString(*version);
}

namespace {

// The lengths are fixed, a year as 365 days and a month as 30, with no calendar behind them. So
// 360 days ago is "12 months ago", and "yesterday" means 24 to under 48 hours, not the previous
// date.
struct Unit {
    double seconds;
    const char* name;
    const char* previous;  // the one-unit past in words ("yesterday"), or null
    const char* next;      // the one-unit future in words ("tomorrow"), or null
};

// Largest first; a time is told in the largest unit it fills at least once.
constexpr Unit kUnits[] = {
    {31'536'000, "year", "last year", "next year"},
    {2'592'000, "month", "last month", "next month"},
    {604'800, "week", "last week", "next week"},
    {86'400, "day", "yesterday", "tomorrow"},
    {3'600, "hour", nullptr, nullptr},
    {60, "minute", nullptr, nullptr},
    {1, "second", nullptr, nullptr},
};

}  // namespace

QString relativeTimeText(Date then, Date now) {
    const double delta = secondsBetween(then, now);  // positive: `then` lies in the past
    const double size = std::fabs(delta);
    const bool past = delta >= 0;
    // Counts are rounded down and the first unit with at least one wins: 5400 s fills no day but
    // 1.5 hours, giving "1 hour ago", as the hour has no word of its own; 100,000 s is 1.16 days,
    // giving "yesterday".
    for (const Unit& unit : kUnits) {
        const auto count = static_cast<long long>(std::floor(size / unit.seconds));
        if (count < 1) continue;
        if (count == 1 && (past ? unit.previous : unit.next)) {
            return QString::fromUtf8(past ? unit.previous : unit.next);
        }
        const QString amount = QStringLiteral("%1 %2%3")
                                   .arg(count)
                                   .arg(QString::fromUtf8(unit.name))
                                   .arg(count == 1 ? QString() : QStringLiteral("s"));
        return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    }
    // Reached when the two times are less than a second apart, in either direction.
    return QStringLiteral("now");
}

// The order matters: a pending version hides the time of the last check, and an unconfigured build
// hides both.
QString updateStatusText(const UpdatesState& state, Date now) {
    if (!state.configured) return QStringLiteral("This build can't check for updates.");
    if (state.pendingVersion) {
        return QStringLiteral("Version ") + QString::fromStdString(*state.pendingVersion) +
               QStringLiteral(" is available.");
    }
    if (!state.lastCheck) return QStringLiteral("Not checked yet.");
    return QStringLiteral("Last checked ") + relativeTimeText(*state.lastCheck, now) +
           QStringLiteral(".");
}

UpdatesCard::UpdatesCard(present::UpdateChecker* updater, const QString& version, QWidget* parent)
    : QWidget(parent), updater_(updater) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new design::BrimCard({QStringLiteral("Updates"), std::nullopt,
                                       QStringLiteral("arrow.down.circle"), std::nullopt, 14},
                                      this);
    outer->addWidget(card);

    auto* rows = new design::RowStack;
    automatic_ = new design::ToggleRow(
        {QStringLiteral("Check for updates automatically"),
         QStringLiteral("Every hour. You choose whether to install."), std::nullopt, std::nullopt});
    automatic_->setObjectName(QStringLiteral("automaticRow"));
    rows->addRow(automatic_);

    auto* buttons = new QWidget;
    auto* buttonLine = new QHBoxLayout(buttons);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    // Both buttons do the same thing and differ in kind; `showState` leaves one of them hidden.
    check_ = new design::BrimButton(QStringLiteral("Check now"),
                                    {design::BrimButtonKind::secondary, true, false}, buttons);
    checkPrimary_ = new design::BrimButton(QStringLiteral("Check now"),
                                           {design::BrimButtonKind::primary, true, false}, buttons);
    buttonLine->addWidget(check_);
    buttonLine->addWidget(checkPrimary_);
    version_ = new design::SettingRow(
        {QStringLiteral("Version ") + version, QString(), std::nullopt, std::nullopt}, buttons);
    version_->setObjectName(QStringLiteral("versionRow"));
    rows->addRow(version_);
    card->addContent(rows);

    // `clicked` comes from the user and not from `setChecked`, so showing a state cannot write it
    // back to the checker.
    QObject::connect(automatic_->toggle(), &QAbstractButton::clicked, this, [this](bool on) {
        if (updater_) updater_->setAutomaticallyChecks(on);
        // The switch shows the checker's setting, which follows its own notice; until then it
        // goes back to what the checker holds now.
        follow();
    });
    for (auto* button : {check_, checkPrimary_}) {
        QObject::connect(button, &QAbstractButton::clicked, this, [this] {
            if (updater_) updater_->checkForUpdatesByUser();
        });
    }

    if (updater_) {
        auto* relay = new platform::qt::ChangeRelay(updater_->objectWillChange, this);
        QObject::connect(relay, &platform::qt::ChangeRelay::changed, this, [this] { follow(); });
    }
    // Comes last because it fills the widgets made above; without a checker no notice would come
    // to do it.
    follow();
}

void UpdatesCard::follow() {
    UpdatesState state;
    if (updater_) {
        state.configured = updater_->isConfigured();
        state.automaticallyChecks = updater_->automaticallyChecks.get();
        state.lastCheck = updater_->lastCheck.get();
        state.pendingVersion = updater_->pendingVersion.get();
        state.canCheck = updater_->canCheckForUpdates.get();
    }
    showState(state, std::chrono::system_clock::now());
}

void UpdatesCard::showState(const UpdatesState& state, Date now) {
    {
        QSignalBlocker block(automatic_->toggle());
        automatic_->toggle()->setChecked(state.automaticallyChecks);
    }
    automatic_->setEnabled(state.configured);
    version_->detailText()->setPlainText(updateStatusText(state, now));
    const bool pending = state.pendingVersion.has_value();
    check_->setVisible(!pending);
    checkPrimary_->setVisible(pending);
    // Both get the same state, so the button is right whichever is shown.
    check_->setEnabled(state.canCheck);
    checkPrimary_->setEnabled(state.canCheck);
}

// `isVisibleTo` leaves out whether the card itself is shown; with `isVisible` a card not yet on
// screen would report the secondary button even while a version is pending.
design::BrimButton* UpdatesCard::shownCheckButton() const {
    return checkPrimary_->isVisibleTo(this) ? checkPrimary_ : check_;
}

}  // namespace tw::dashboard
