/*
 * Shows each step of an update in one window, whose widgets are built once and then shown, hidden
 * or relabelled per stage. The window knows nothing of the updater: it emits a choice or a cancel
 * request, and the driver passes that to the callback it stored for the current step. Every show
 * call of the driver sets the stage first and then brings the window up, so it never appears with
 * the previous step's text. The stage also decides what closing the window means.
 */
#include "Tidewarden/ui/update/UpdateAlertWindow.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::update {

using platform::qt::toQString;

using design::BrimButton;
using design::BrimButtonKind;
using design::Face;
using design::Palette;
using design::Typography;
using platform::update::UpdateChoice;
using platform::update::UpdateItem;

namespace {

constexpr int kWidth = 520;
// Fixed, so long release notes scroll instead of stretching the window.
constexpr int kNotesHeight = 150;

}  // namespace

// The widgets are made without a parent; the layouts hand them to this window, which deletes them.
// The member pointers own nothing.
UpdateAlertWindow::UpdateAlertWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Software Update"));
    setAutoFillBackground(true);
    setFixedWidth(kWidth);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 18);
    outer->setSpacing(16);
    icon_ = new design::IconTile("arrow.down.circle", design::Tone::primary, 44);
    outer->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    outer->addLayout(column, 1);
    title_ =
        new design::TextLine({}, Typography::font(Face::semibold, 15.2), Palette::textPrimary());
    message_ = new design::WrappedText({}, Typography::font(Face::regular, 12.35),
                                       Palette::textSecondary());
    column->addWidget(title_);
    column->addWidget(message_);

    notesHeading_ =
        new design::TextLine(QStringLiteral("Release notes"),
                             Typography::font(Face::semibold, 11.875), Palette::textPrimary());
    notes_ = new design::WrappedText({}, Typography::font(Face::regular, 11.875),
                                     Palette::textPrimary());
    // The notes scroll inside a card plate; the scroll area itself draws nothing.
    auto* inner = new QWidget;
    inner->setAttribute(Qt::WA_TranslucentBackground);
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(12, 10, 12, 10);
    innerLayout->addWidget(notes_);
    // Takes the spare height, so short notes stay at the top of the plate.
    innerLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(inner);
    // Keeps the inner widget as wide as the viewport, so the notes wrap to it. This matters
    // because the horizontal bar is off and wider text could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    notesArea_ = new design::CardPlate(12);
    auto* plateLayout = new QVBoxLayout(notesArea_);
    plateLayout->setContentsMargins(1, 1, 1, 1);
    plateLayout->addWidget(scroll);
    notesArea_->setFixedHeight(kNotesHeight);
    column->addSpacing(4);
    column->addWidget(notesHeading_);
    column->addWidget(notesArea_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    skip_ =
        new BrimButton(QStringLiteral("Skip This Version"), {BrimButtonKind::ghost, true, false});
    skip_->setObjectName(QStringLiteral("skipButton"));
    later_ =
        new BrimButton(QStringLiteral("Remind Me Later"), {BrimButtonKind::secondary, true, false});
    later_->setObjectName(QStringLiteral("laterButton"));
    install_ =
        new BrimButton(QStringLiteral("Install Update"), {BrimButtonKind::primary, true, false});
    install_->setObjectName(QStringLiteral("installButton"));
    close_ = new BrimButton(QStringLiteral("OK"), {BrimButtonKind::secondary, true, false});
    close_->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(skip_);
    buttons->addStretch(1);
    buttons->addWidget(later_);
    buttons->addWidget(install_);
    buttons->addWidget(close_);
    column->addSpacing(8);
    column->addLayout(buttons);

    // The three choice buttons only report the choice; none of them hides the window. It stays up
    // until the driver shows another stage or dismisses it.
    connect(skip_, &BrimButton::clicked, this, [this] { Q_EMIT chosen(UpdateChoice::skip); });
    connect(later_, &BrimButton::clicked, this, [this] { Q_EMIT chosen(UpdateChoice::dismiss); });
    connect(install_, &BrimButton::clicked, this, [this] { Q_EMIT chosen(UpdateChoice::install); });
    // One button serves as "Cancel" during a check and as "OK" afterwards, so the stage decides at
    // click time. hide() sends no close event, so closeEvent doesn't ask for the cancel a second
    // time.
    connect(close_, &BrimButton::clicked, this, [this] {
        if (stage_ == Stage::checking) Q_EMIT cancelRequested();
        hide();
    });
    // Has to come last: setStage touches the labels, the notes and all the buttons, which must
    // exist by then.
    setStage(Stage::checking, QStringLiteral("Checking for updates…"), {});
}

// The one place that decides what is visible, so every stage starts from a full set of settings
// and nothing lingers from the one before.
void UpdateAlertWindow::setStage(Stage stage, const QString& title, const QString& message) {
    stage_ = stage;
    title_->setPlainText(title);
    message_->setPlainText(message);
    message_->setVisible(!message.isEmpty());
    bool found = stage == Stage::found;
    // Reads the notes already in the widget, so they must be set before this runs. Notes left from
    // an earlier offer stay hidden in the other stages, and an offer without notes shows neither
    // heading nor plate.
    notesHeading_->setVisible(found && !notes_->text().isEmpty());
    notesArea_->setVisible(found && !notes_->text().isEmpty());
    skip_->setVisible(found);
    later_->setVisible(found);
    install_->setVisible(found);
    // An offer has its own three buttons, and a running install can't be dismissed, so it gets no
    // button at all.
    close_->setVisible(!found && stage != Stage::installing);
    close_->setText(stage == Stage::checking ? QStringLiteral("Cancel") : QStringLiteral("OK"));
    icon_->setSymbol(stage == Stage::error ? "exclamationmark.triangle.fill" : "arrow.down.circle");
    icon_->setTone(stage == Stage::error ? design::Tone::warning : design::Tone::primary);
    // The width is fixed, but hidden or newly shown rows change the height the window needs.
    adjustSize();
}

void UpdateAlertWindow::showChecking() {
    setStage(Stage::checking, QStringLiteral("Checking for updates…"), {});
}

void UpdateAlertWindow::showFound(const UpdateItem& item, const std::string& currentVersion) {
    // Before setStage, which looks at this text to decide whether the notes area appears.
    notes_->setPlainText(toQString(item.notes));
    // The two-argument arg() fills both places in one pass, so a "%2" inside the first version
    // text is not replaced by the second.
    setStage(Stage::found, QStringLiteral("A new version of Tidewarden is available"),
             QStringLiteral("Tidewarden %1 is available. You have %2. Would you like to install "
                            "it now?")
                 .arg(toQString(item.displayVersion), toQString(currentVersion)));
}

void UpdateAlertWindow::showUpToDate(const std::string& currentVersion) {
    setStage(Stage::upToDate, QStringLiteral("You're up to date"),
             QStringLiteral("Tidewarden %1 is the newest version available.")
                 .arg(toQString(currentVersion)));
}

void UpdateAlertWindow::showInstalling(const UpdateItem& item) {
    setStage(
        Stage::installing,
        QStringLiteral("Installing Tidewarden %1…").arg(toQString(item.displayVersion)),
        QStringLiteral("The new version is being downloaded, checked against its signature and "
                       "put in place. Tidewarden then starts again."));
}

void UpdateAlertWindow::showInstalled(const UpdateItem& item) {
    setStage(Stage::installed,
             QStringLiteral("Tidewarden %1 is installed").arg(toQString(item.displayVersion)),
             QStringLiteral("It runs from the next time you open Tidewarden."));
}

void UpdateAlertWindow::showError(const std::string& sentence) {
    setStage(Stage::error, QStringLiteral("The update did not work"), toQString(sentence));
}

QString UpdateAlertWindow::message() const {
    return message_->text();
}

QString UpdateAlertWindow::notes() const {
    return notes_->text();
}

// In the remaining stages the window just closes, with no signal. Closing only hides it, and the
// next show call uses the same object again.
void UpdateAlertWindow::closeEvent(QCloseEvent* event) {
    // Closing the offer puts it off like "Remind Me Later"; closing a running check cancels it.
    if (stage_ == Stage::found) Q_EMIT chosen(UpdateChoice::dismiss);
    if (stage_ == Stage::checking) Q_EMIT cancelRequested();
    if (stage_ == Stage::installing) {
        event->ignore();  // the install finishes first
        return;
    }
    QWidget::closeEvent(event);
}

UpdateWindowDriver::UpdateWindowDriver() = default;
UpdateWindowDriver::~UpdateWindowDriver() = default;

// The connections use the window as their context and capture the driver, which owns the window,
// so they end before the driver is gone.
UpdateAlertWindow& UpdateWindowDriver::ensureWindow() {
    if (!window_) {
        window_ = std::make_unique<UpdateAlertWindow>();
        QObject::connect(window_.get(), &UpdateAlertWindow::chosen, window_.get(),
                         [this](UpdateChoice choice) {
                             // Calls a copy: the reply may lead back into showInstalling() or
                             // dismiss(), which empty `choose_` while the function is still
                             // running.
                             if (auto choose = choose_) choose(choice);
                         });
        QObject::connect(window_.get(), &UpdateAlertWindow::cancelRequested, window_.get(), [this] {
            // Taken out before the call, so a check is cancelled at most once even if the request
            // comes again.
            if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
        });
    }
    return *window_;
}

void UpdateWindowDriver::present(bool inFocus) {
    UpdateAlertWindow& window = ensureWindow();
    // Set before show(), which reads it, and on every call, because the same window may come up in
    // front one time and behind the next.
    window.setAttribute(Qt::WA_ShowWithoutActivating, !inFocus);
    window.show();
    if (inFocus) {
        window.raise();
        window.activateWindow();
    } else {
        window.lower();
    }
}

void UpdateWindowDriver::showChecking(std::function<void()> cancel) {
    // Stored before the window appears, so the Cancel button has something to call from the start.
    cancel_ = std::move(cancel);
    ensureWindow().showChecking();
    present(true);
}

void UpdateWindowDriver::showUpdateFound(const UpdateItem& item, const std::string& currentVersion,
                                         bool inFocus, ChoiceReply choose) {
    // The check is over once there is a result, so its cancel callback must not be run any more.
    cancel_ = nullptr;
    choose_ = std::move(choose);
    ensureWindow().showFound(item, currentVersion);
    present(inFocus);
}

void UpdateWindowDriver::showUpToDate(const std::string& currentVersion) {
    cancel_ = nullptr;
    ensureWindow().showUpToDate(currentVersion);
    present(true);
}

void UpdateWindowDriver::showInstalling(const UpdateItem& item) {
    // The offer has been answered; a late choice finds no callback and does nothing.
    choose_ = nullptr;
    ensureWindow().showInstalling(item);
    present(true);
}

// Needs no clearing of callbacks: in this stage the choice buttons are hidden and closing emits
// nothing.
void UpdateWindowDriver::showInstalled(const UpdateItem& item) {
    ensureWindow().showInstalled(item);
    present(true);
}

void UpdateWindowDriver::showError(const std::string& sentence) {
    // An error can end a check as well as an install, so both callbacks are dropped.
    cancel_ = nullptr;
    choose_ = nullptr;
    ensureWindow().showError(sentence);
    present(true);
}

// Hiding sends no close event, so withdrawing an offer this way does not report a choice. Without
// a window there is nothing to hide, and none is made.
void UpdateWindowDriver::dismiss() {
    choose_ = nullptr;
    cancel_ = nullptr;
    if (window_) window_->hide();
}

}  // namespace tw::update
