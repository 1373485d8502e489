/*
 * Shows the charging helper's state and offers its installation and removal, a diagnostics export,
 * the welcome guide, a settings reset and the uninstall. The constructor builds the cards, which
 * fill the widget pointers that connectButtons() and sync() rely on. A click asks the model or a
 * service to act, and sync() reads the model back into the widgets through the text and look
 * functions at the top. Removal, reset and uninstall first pass through confirm(), which keeps one
 * question open at a time. The page itself holds only that question and the path of the last
 * export.
 */
#include "Tidewarden/ui/dashboard/pages/SystemPane.hpp"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/present/ConflictTexts.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/desktop/FileRevealer.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::dashboard {

using design::BrimButtonKind;
using design::Face;
using design::Palette;
using design::Tone;
using design::Typography;
using model::HelperStatus;

// Any state other than running or starting, so also a missing helper or a check still under way,
// falls through to the last return: its own text in the warning tone, without the dot.
HelperPillLook systemHelperPill(const HelperStatus& status) {
    if (status.is<HelperStatus::Running>()) return {QStringLiteral("Running"), Tone::success, true};
    // A new helper on its way up is no warning.
    if (status.is<HelperStatus::Starting>()) {
        return {QString::fromStdString(status.text()), Tone::info, true};
    }
    return {QString::fromStdString(status.text()), Tone::warning, false};
}

// Gives three outcomes: not installed offers only a primary "Install helper"; checking offers only
// "Reinstall"; every other state offers "Reinstall" with Remove beside it. sync() also uses
// offersRemove to withdraw an open removal question.
InstallationLook installationButtons(const HelperStatus& status) {
    if (status.is<HelperStatus::NotInstalled>()) {
        return {false, QStringLiteral("Install helper"), BrimButtonKind::primary};
    }
    // Until the first check there is nothing known to remove.
    return {!status.is<HelperStatus::Checking>(), QStringLiteral("Reinstall"),
            BrimButtonKind::secondary};
}

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// added later. A value outside the enumerators reaches the final return and leaves the label
// empty.
QString backendText(smc::ChargeBackend backend) {
    switch (backend) {
        case smc::ChargeBackend::modern:
            return QStringLiteral("Apple silicon, current firmware");
        case smc::ChargeBackend::legacy:
            return QStringLiteral("Apple silicon, older firmware");
        case smc::ChargeBackend::intel:
            return QStringLiteral("Intel");
        case smc::ChargeBackend::macOSLimit:
            return QStringLiteral("Apple silicon, macOS charge limit");
        case smc::ChargeBackend::unsupported:
            return QStringLiteral("Not supported on this Mac");
    }
    return {};
}

// The two texts differ only in the MagSafe light, so a Mac without one is not told about a request
// it has no use for. A change to the shared wording has to be made in both.
QString requestsLine(bool hasMagSafe) {
    return hasMagSafe ? QStringLiteral(
                            "It only accepts requests from Tidewarden: pause or resume charging, "
                            "disconnect the adapter for a discharge, set the MagSafe light, sleep "
                            "and power mode.")
                      : QStringLiteral(
                            "It only accepts requests from Tidewarden: pause or resume charging, "
                            "disconnect the adapter for a discharge, sleep and power mode.");
}

// Only the last path component is shown: a file at /tmp/out/report.json reads "Saved to
// report.json". The full path stays in exported_ for showExported().
QString exportedDetail(const std::filesystem::path& file) {
    return QStringLiteral("Saved to ") + QString::fromStdString(file.filename().string());
}

namespace {

// Text is decoded as UTF-8 because some labels, such as "Reset…", hold a character outside ASCII.
// The two flags after the kind match those sync() passes when it restyles the install button, so a
// change here belongs there too.
design::BrimButton* button(const char* text, BrimButtonKind kind, const char* name) {
    auto* b = new design::BrimButton(QString::fromUtf8(text), {kind, true, false});
    b->setObjectName(QString::fromUtf8(name));
    return b;
}

// The buttons become children of the holder as they are added, and the holder has no parent until
// its row takes it. They stand in the order given, so the last one ends at the trailing edge.
QWidget* buttonRow(std::initializer_list<QWidget*> buttons) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    // Buttons that come and go (Remove, Show in Finder) leave room on the leading side, so the
    // rest stay at the trailing edge.
    row->addStretch(1);
    for (auto* b : buttons) row->addWidget(b, 0, Qt::AlignVCenter);
    return holder;
}

// Leaving out detail and passing an empty QString are different requests: the diagnostics row
// passes an empty one because sync() fills its detail text later.
design::SettingRow* row(const char* title, QWidget* control,
                        std::optional<QString> detail = std::nullopt,
                        std::optional<QString> help = std::nullopt) {
    return new design::SettingRow(
        {QString::fromUtf8(title), std::move(detail), std::nullopt, std::move(help)}, control);
}

}  // namespace

SystemPane::SystemPane(model::AppModel& model, Services services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)) {
    setObjectName(QStringLiteral("systemPane"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(18);
    page->setAlignment(Qt::AlignTop);

    page->addWidget(helperCard());
    page->addWidget(explanation());
    page->addWidget(maintenanceCard());
    // Height the page is given beyond its cards stays below them.
    page->addStretch(1);
    connectButtons();

    // The relay reports later changes only, so the direct sync() after it is what gives the
    // widgets their first real content.
    auto* relay = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    QObject::connect(relay, &platform::qt::ChangeRelay::changed, this, [this] { sync(); });
    sync();
}

QWidget* SystemPane::helperCard() {
    auto* card = new design::BrimCard({QStringLiteral("Charging helper"), std::nullopt,
                                       QStringLiteral("wrench.and.screwdriver"), std::nullopt, 14});
    // The empty text and the warning tone are placeholders, as are the empty labels and the
    // "Install helper" style below. The constructor's sync() replaces them all.
    pill_ = new design::StatusPill(QString(), Tone::warning, false);
    pill_->setObjectName(QStringLiteral("systemHelperPill"));
    card->setAccessory(pill_);
    auto* helperRows = new design::RowStack;
    backend_ = new design::TextLine(QString(), Typography::font(Face::regular, 12.35),
                                    Palette::textMuted());
    backend_->setObjectName(QStringLiteral("backendLabel"));
    helperRows->addRow(row("Charge control", backend_));
    conflicts_ = new design::TextLine(QString(), Typography::font(Face::regular, 12.35),
                                      Tone(Tone::warning).foreground());
    conflicts_->setObjectName(QStringLiteral("conflictsLabel"));
    // The row is kept as well as its label, so that sync() can hide the title together with the
    // names when nothing conflicts.
    conflictsRow_ = row("Paused because", conflicts_);
    conflictsRow_->setObjectName(QStringLiteral("conflictsRow"));
    helperRows->addRow(conflictsRow_);
    remove_ = button("Remove", BrimButtonKind::destructive, "systemRemoveButton");
    install_ = button("Install helper", BrimButtonKind::primary, "systemInstallButton");
    helperRows->addRow(row("Installation", buttonRow({remove_, install_})));
    card->addContent(helperRows);
    return card;
}

QWidget* SystemPane::explanation() {
    auto* block = new QWidget;
    auto* explained = new QVBoxLayout(block);
    explained->setContentsMargins(0, 0, 0, 0);
    explained->setSpacing(8);
    explained->addWidget(
        new design::SectionHeader({QStringLiteral("What the helper does"), std::nullopt,
                                   QStringLiteral("info.circle"), std::nullopt}));
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(4, 0, 4, 0);
    lines->setSpacing(8);
    const QFont lineFont = Typography::font(Face::regular, 11.875);
    // Adds one icon with its wrapped text and returns the text widget, so a caller can keep a line
    // whose wording changes. The fixed icon width lines the texts up whatever the symbol's shape:
    // margin 4, icon 16 and spacing 9 put each text 29 from the block's leading edge.
    auto addLine = [&](const char* symbol, const QString& text) {
        auto* line = new QHBoxLayout;
        line->setSpacing(9);
        auto* icon = new design::SymbolView(symbol, 12, Palette::textMuted());
        icon->setFixedWidth(16);
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* words = new design::WrappedText(text, lineFont, Palette::textSecondary());
        line->addWidget(words, 1);
        lines->addLayout(line);
        return words;
    };
    // Only this line depends on the Mac's hardware, so only its widget is kept. The false is
    // provisional until sync() reads hasMagSafe.
    requests_ = addLine("lock.shield", requestsLine(false));
    requests_->setObjectName(QStringLiteral("requestsText"));
    addLine("arrow.uturn.backward.circle",
            QStringLiteral("If Tidewarden quits or stops responding, it reconnects the adapter "
                           "and turns normal charging back on."));
    addLine("battery.25percent",
            QStringLiteral("It never disconnects the adapter when the battery is at 10% or "
                           "lower."));
    // The icons and texts have no parent until this call, which places the nested layouts under
    // the block's own layout and so makes the block their parent.
    explained->addLayout(lines);
    return block;
}

QWidget* SystemPane::maintenanceCard() {
    auto* maintenance =
        new design::BrimCard({QStringLiteral("Maintenance"), std::nullopt,
                              QStringLiteral("wrench.adjustable"), std::nullopt, 14});
    auto* maintenanceRows = new design::RowStack;
    reveal_ = button("Show in Finder", BrimButtonKind::ghost, "showInFinderButton");
    export_ = button("Export", BrimButtonKind::secondary, "exportDiagnosticsButton");
    diagnostics_ = row("Diagnostics", buttonRow({reveal_, export_}), QString(),
                       QStringLiteral("A JSON report for troubleshooting, saved to Downloads."));
    diagnostics_->setObjectName(QStringLiteral("diagnosticsRow"));
    maintenanceRows->addRow(diagnostics_);
    showAgain_ = button("Show again", BrimButtonKind::secondary, "showGuideAgainButton");
    maintenanceRows->addRow(row("Welcome guide", showAgain_));
    reset_ = button("Reset…", BrimButtonKind::destructive, "resetSettingsButton");
    maintenanceRows->addRow(row("Reset settings", reset_, std::nullopt,
                                QStringLiteral("Charging, menu bar and app preferences return to "
                                               "their defaults. Your history stays.")));
    uninstall_ = button("Uninstall…", BrimButtonKind::destructive, "uninstallButton");
    maintenanceRows->addRow(row("Uninstall Tidewarden", uninstall_, std::nullopt,
                                QStringLiteral("Removes the charging helper, restores normal "
                                               "charging and moves Tidewarden to the Trash.")));
    maintenance->addContent(maintenanceRows);
    return maintenance;
}

// Has to run after the cards are built, since it connects the buttons they create. Only actions
// that can't simply be repeated or undone from the page ask first; install, export, reveal and the
// guide act at once.
void SystemPane::connectButtons() {
    // Install, removal and uninstall run on the model's executor, not tied to this page: the
    // user may leave the page while the password prompt is up.
    QObject::connect(install_, &QAbstractButton::clicked, this, [this] {
        platform::async::spawn(model_.mainActor(), model_.helperSetup().install());
    });
    QObject::connect(remove_, &QAbstractButton::clicked, this, [this] {
        confirm(Confirming::removal, QStringLiteral("Remove the helper?"),
                QStringLiteral("Tidewarden stops controlling charging and your Mac charges "
                               "normally until you install the helper again. To update it after "
                               "installing a new version, use Reinstall instead."),
                QStringLiteral("Remove Helper"), [&model = model_] {
                    // The action captures the model and not the page, so the work it starts holds
                    // no pointer to a widget that may be gone before it ends.
                    platform::async::spawn(model.mainActor(), model.helperSetup().remove());
                });
    });
    QObject::connect(export_, &QAbstractButton::clicked, this, [this] { exportReport(); });
    QObject::connect(reveal_, &QAbstractButton::clicked, this, [this] { showExported(); });
    QObject::connect(showAgain_, &QAbstractButton::clicked, this, [this] {
        // The guide callback is optional; without one the click does nothing.
        if (services_.showGuide) services_.showGuide();
    });
    QObject::connect(reset_, &QAbstractButton::clicked, this, [this] {
        confirm(Confirming::reset, QStringLiteral("Reset all settings?"),
                QStringLiteral("Charging, menu bar and app preferences return to their defaults. "
                               "Your history stays."),
                QStringLiteral("Reset Settings"),
                [&model = model_] { model.preferencesUpkeep().resetPreferences(); });
    });
    QObject::connect(uninstall_, &QAbstractButton::clicked, this, [this] {
        confirm(Confirming::uninstall, QStringLiteral("Uninstall Tidewarden?"),
                QStringLiteral("Tidewarden removes its charging helper (you'll enter your "
                               "password), turns normal charging back on, moves itself to the "
                               "Trash and quits. Your settings stay on this Mac in case you "
                               "reinstall."),
                QStringLiteral("Uninstall"), [&model = model_] {
                    platform::async::spawn(model.mainActor(),
                                           model.helperSetup().uninstallApplication());
                });
    });
}

// An open confirmation is the page's child and goes with it, unanswered.
SystemPane::~SystemPane() = default;

// Rewrites every changing widget from current state instead of tracking what changed, so it may
// run at any time and repeatedly. It runs at construction, on each model change, after an export
// and when a question closes.
void SystemPane::sync() {
    const HelperStatus& status = model_.helperStatus.get();
    const HelperPillLook pill = systemHelperPill(status);
    pill_->setPlainText(pill.text);
    pill_->setTone(pill.tone);
    pill_->setDot(pill.dot);
    backend_->setPlainText(backendText(model_.backend.get()));
    const auto& names = model_.conflicts.get();
    conflictsRow_->setVisible(!names.empty());
    // Names of other applications, shown as the characters they are.
    conflicts_->setPlainText(QString::fromStdString(present::conflictsText(names)));

    const InstallationLook look = installationButtons(status);
    remove_->setVisible(look.offersRemove);
    install_->setText(look.installLabel);
    install_->setStyle({look.installKind, true, false});
    // Install, removal and uninstall change the same privileged files: one at a time.
    const bool busy = model_.helperSetup().changeInProgress();
    install_->setEnabled(!busy);
    remove_->setEnabled(!busy);
    uninstall_->setEnabled(!busy);
    // The removal question belongs to the Remove button and goes with it.
    if (confirming_ == Confirming::removal && !look.offersRemove) {
        confirmation_->reject();
    }

    requests_->setPlainText(requestsLine(model_.hasMagSafe.get()));

    // Without an exported file the detail line and the Show in Finder button are both hidden. With
    // a file but no revealer, the button shows but stays disabled.
    diagnostics_->detailText()->setVisible(exported_.has_value());
    // The file name is outside text as far as the page is concerned: plain text only.
    diagnostics_->detailText()->setPlainText(exported_ ? exportedDetail(*exported_) : QString());
    reveal_->setVisible(exported_.has_value());
    reveal_->setEnabled(services_.revealer != nullptr);
}

// Returns as soon as the question is on screen; the answer arrives later through the finished
// handler. A request made while another question is open is dropped, not queued.
void SystemPane::confirm(Confirming which, const QString& title, const QString& message,
                         const QString& button, std::function<void()> action) {
    if (confirmation_) return;
    // The title is passed twice, as window title and as main text, because macOS does not show a
    // message box's window title.
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("systemConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    QPushButton* go = box->addButton(button, QMessageBox::DestructiveRole);
    go->setObjectName(QStringLiteral("confirmButton"));
    // Return picks Cancel, so a stray key press cannot confirm a destructive action.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirming_ = which;
    confirmation_ = box;
    // The box is deleted only after finished has been emitted, so reading its clicked button here
    // is valid. The page is the connection's context, so the handler cannot run once the page is
    // gone.
    QObject::connect(box, &QMessageBox::finished, this, [this, box, go, action] {
        // Cancel, Escape and the reject() from sync() all leave something other than the
        // confirming button as the clicked one, so none of them runs the action.
        const bool confirmed = box->clickedButton() == go;
        // Closing the question in any way clears it, before the action can change the page.
        confirming_ = Confirming::none;
        confirmation_ = nullptr;
        if (confirmed && action) action();
        sync();
    });
    box->open();
}

void SystemPane::exportReport() {
    // The result replaces that of any earlier export. If it holds no path, the previous file's
    // name and its Show in Finder button disappear as well.
    exported_ = model_.diagnostics().exportDiagnostics();
    sync();
}

void SystemPane::showExported() {
    // Both conditions are checked again here, so the call does nothing without a file or a
    // revealer, whatever state the button is in.
    if (exported_ && services_.revealer) services_.revealer->reveal(*exported_);
}

}  // namespace tw::dashboard
