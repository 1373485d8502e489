/*
 * Decides which notices apply and keeps one alert widget for each. The flow runs from inputs,
 * which copies the model and the update checker, through notices, a plain function of that copy,
 * to sync, which compares the result with what is shown and rebuilds only the alerts that differ.
 * Button clicks go to act, which changes the model or starts a task and leaves the alerts alone;
 * they catch up when a relay calls sync again. The numeric value of NoticeKind serves as the slot
 * index, so each kind may appear at most once in a list.
 */
#include "Tidewarden/ui/popover/NoticeStack.hpp"

#include <QVBoxLayout>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/system/ConflictDetection.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "platform/apps/AppTerminator.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::popover {

namespace {

using design::BrimButtonKind;
using design::Tone;

// An application without a bundle identifier never matches. The same test picks candidates from
// the list and is handed to the terminator for its second check.
bool isCompetitor(const platform::apps::RunningApplication& application) {
    return application.bundleIdentifier &&
           application.bundleIdentifier->starts_with(model::competitorBundlePrefix);
}

// Puts the separator before each name but the first: "A" and "B" give "A, B", a single name stands
// alone, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Covers the four states the user can act on; any other status, such as checking, gives no notice.
// The stopped Mac is tested first because its text needs the root path held in the status and its
// button differs from the shared "Install" one below.
std::optional<Notice> helperNotice(const model::HelperStatus& status) {
    // Nothing on the Mac runs, the helper included: say what is wrong and how to start it, and
    // offer a look once it runs instead of an install that cannot work.
    if (const auto* stopped = std::get_if<model::HelperStatus::MacNotRunning>(&status.value)) {
        return Notice{NoticeKind::helper,
                      Tone::warning,
                      "laptopcomputer",
                      "The simulated Mac isn't running",
                      "Nothing on the Mac at " + stopped->root +
                          " runs, the helper included. Start it with “" +
                          model::HelperStatus::macStartCommand(stopped->root) +
                          "”, then check again.",
                      Notice::Button{"Check again", BrimButtonKind::secondary}};
    }
    // Null only until a branch fills them: the last branch returns, so neither pointer is null
    // when the notice copies them into strings.
    const char* title = nullptr;
    const char* message = nullptr;
    if (status.is<model::HelperStatus::Outdated>()) {
        title = "Update the helper";
        message = "This version bundles a newer helper.";
    } else if (status.is<model::HelperStatus::NotInstalled>()) {
        title = "Install the charging helper";
        message = "Tidewarden needs it to pause charging. You'll enter your password once.";
    } else if (status.is<model::HelperStatus::NotResponding>()) {
        title = "The helper isn't answering";
        message = "Reinstall it to restore charging control.";
    } else {
        return std::nullopt;
    }
    return Notice{NoticeKind::helper,
                  Tone::info,
                  "wrench.and.screwdriver.fill",
                  title,
                  message,
                  Notice::Button{"Install", BrimButtonKind::secondary}};
}

// The model outlives every view, so the wait may outlive the stack that started it.
platform::async::Task<void> refreshLater(model::AppModel& model) {
    // Quitting is a request that the other program carries out in its own time, so a refresh
    // without this pause could still find it running.
    co_await platform::async::sleepFor(NoticeStack::kRefreshAfterQuit);
    co_await model.refresh();
}

}  // namespace

// Pushes in the order of NoticeKind, at most one notice per kind, which sync's slots depend on.
// For example, with one conflict, a helper not installed, a last error and no control available,
// the list holds the conflict alone.
std::vector<Notice> notices(const NoticeInputs& in) {
    std::vector<Notice> list;
    if (in.actionError) {
        list.push_back({NoticeKind::actionError, Tone::danger, "exclamationmark.circle.fill",
                        "Couldn’t do that", *in.actionError,
                        Notice::Button{"Dismiss", BrimButtonKind::ghost}});
    }
    if (!in.conflicts.empty()) {
        list.push_back({NoticeKind::conflict, Tone::warning, "hand.raised.fill",
                        joined(in.conflicts) + " is controlling charging",
                        "Quit it to let Tidewarden take over.",
                        Notice::Button{"Quit", BrimButtonKind::secondary}});
    } else if (auto helper = helperNotice(in.helperStatus)) {
        list.push_back(std::move(*helper));
    }
    if (in.macOSOverrideActive) {
        list.push_back(
            {NoticeKind::macOSOverride, Tone::info, "applelogo", "macOS is charging to 100%",
             "It's running its own calibration. Tidewarden takes over again when it finishes.",
             std::nullopt});
    }
    if (in.lastError && in.controlAvailable) {
        list.push_back({NoticeKind::engineError, Tone::danger, "exclamationmark.triangle.fill",
                        "Helper problem", *in.lastError, std::nullopt});
    }
    // The notice appears whenever a version is pending; when checking isn't possible its button is
    // merely disabled. That flag takes part in the comparison of notices, so a change of it alone
    // rebuilds the alert.
    if (in.pendingVersion) {
        list.push_back(
            {NoticeKind::update, Tone::info, "arrow.down.circle.fill",
             "Tidewarden " + *in.pendingVersion + " is available",
             "See what's new, then install it now or later.",
             Notice::Button{"See update", BrimButtonKind::secondary, in.canCheckForUpdates}});
    }
    return list;
}

design::InlineAlert* makeNoticeAlert(const Notice& notice, QWidget* parent) {
    auto* alert =
        new design::InlineAlert(notice.tone, notice.symbol, QString::fromStdString(notice.title),
                                QString::fromStdString(notice.message), parent);
    // sync later finds this button by searching the alert's children, so it has to end up inside
    // the alert.
    if (notice.button) {
        auto* button =
            new design::BrimButton(QString::fromStdString(notice.button->label),
                                   design::BrimButtonStyle{notice.button->kind, true, false});
        button->setEnabled(notice.button->enabled);
        alert->addAction(button);
    }
    return alert;
}

// Counts only requests the terminator reports as made: of three running applications with two
// matches, one of them refused, the result is 1.
int quitConflictingApps(const platform::apps::RunningApplications& applications,
                        platform::apps::AppTerminator& terminator) {
    int asked = 0;
    for (const auto& application : applications.runningApplications()) {
        // The list may be a moment old: the terminator checks the identifier again on the very
        // process it signals, so a reused process id never reaches another program.
        if (isCompetitor(application) && terminator.terminate(application.pid, isCompetitor)) {
            ++asked;
        }
    }
    return asked;
}

NoticeStack::NoticeStack(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    // The update checker's signal is optional, the model's is not. The pointers are borrowed, and
    // each source gets a relay of its own that leads to the same sync.
    std::vector<const platform::observe::Signal<>*> sources{&deps_.model.objectWillChange};
    if (deps_.updates.changes) sources.push_back(deps_.updates.changes);
    for (const auto* source : sources) {
        auto relay = std::make_unique<platform::qt::ChangeRelay>(*source);
        connect(relay.get(), &platform::qt::ChangeRelay::changed, this, &NoticeStack::sync);
        relays_.push_back(std::move(relay));
    }
    // Fills the stack at once instead of waiting for the first change.
    sync();
}

NoticeStack::~NoticeStack() = default;

// Each call takes fresh copies, so the list is worked out from values that don't change under it.
// Update functions left empty count as no pending version and no ability to check, which means no
// update notice.
NoticeInputs NoticeStack::inputs() const {
    auto& model = deps_.model;
    NoticeInputs in;
    in.actionError = model.actionError.get();
    in.conflicts = model.conflicts.get();
    in.helperStatus = model.helperStatus.get();
    in.controlAvailable = model.controlAvailable();
    in.macOSOverrideActive = model.engine().macOSOverrideActive().get();
    in.lastError = model.engine().lastError().get();
    if (deps_.updates.pendingVersion) in.pendingVersion = deps_.updates.pendingVersion();
    in.canCheckForUpdates = deps_.updates.canCheck && deps_.updates.canCheck();
    return in;
}

// Null while no notice of that kind is shown. The pointer is good only until a sync that replaces
// or removes the alert.
design::InlineAlert* NoticeStack::alert(NoticeKind kind) const {
    return alerts_[static_cast<std::size_t>(kind)];
}

void NoticeStack::sync() {
    auto wanted = notices(inputs());
    // Without synced_, a first run with no notices would equal the empty shown_ and return before
    // the stack is hidden.
    if (synced_ && wanted == shown_) return;
    synced_ = true;
    // An alert is kept while its notice stays as it is; one that changed is built anew.
    std::array<const Notice*, 6> next{};
    // Indexes the new notices by kind. The pointers lead into wanted, so it must not be altered or
    // moved until the comparison below is done.
    for (const auto& notice : wanted) next[static_cast<std::size_t>(notice.kind)] = &notice;
    for (std::size_t i = 0; i < alerts_.size(); ++i) {
        if (!alerts_[i]) continue;
        // Stays false when the kind has gone or any field differs. If a second limiter turns a
        // conflict titled "A is controlling charging" into one naming "A, B", that alert is
        // replaced while an unchanged update alert keeps its widget.
        bool same = false;
        for (const auto& old : shown_) {
            if (static_cast<std::size_t>(old.kind) == i) same = next[i] && *next[i] == old;
        }
        if (!same) {
            // Destroyed immediately, not with deleteLater, so sync must not be called from within
            // a click on this alert's own button.
            delete alerts_[i];
            alerts_[i] = nullptr;
        }
    }
    while (column_->count() > 0) column_->takeAt(0);
    // Kept and new alerts alike are added again to the emptied column, in list order; otherwise a
    // new alert would land below those kept from before.
    for (const auto& notice : wanted) {
        auto& slot = alerts_[static_cast<std::size_t>(notice.kind)];
        if (!slot) {
            slot = makeNoticeAlert(notice, this);
            // Connected only when the alert is built, so a kept alert doesn't gain a second
            // connection and act twice per click. The kind is captured by value because the notice
            // itself doesn't outlive this call.
            if (auto* button = slot->findChild<QAbstractButton*>()) {
                const NoticeKind kind = notice.kind;
                connect(button, &QAbstractButton::clicked, this, [this, kind] { act(kind); });
            }
        }
        column_->addWidget(slot);
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        slot->show();
    }
    // Replaced only now, because the comparison above needed the previous list.
    shown_ = std::move(wanted);
    // Hidden, the stack takes no height and no spacing in its column. Shown only inside a
    // parent: a stack not yet placed would otherwise open as a window of its own.
    if (shown_.empty()) {
        hide();
    } else if (parentWidget()) {
        show();
    }
    // The height can change even when the stack stays visible, for instance from one alert to two,
    // so the surrounding layout is told to ask again.
    updateGeometry();
}

void NoticeStack::act(NoticeKind kind) {
    auto& model = deps_.model;
    switch (kind) {
        case NoticeKind::actionError:
            model.actionError.set(std::nullopt);
            break;
        case NoticeKind::conflict:
            // The number asked is not used: the refresh follows even if nothing was asked to quit,
            // so a conflict that has already gone is cleared too.
            quitConflictingApps(deps_.applications, deps_.terminator);
            platform::async::spawn(model.mainActor(), refreshLater(model));
            break;
        case NoticeKind::helper:
            // Both helper buttons arrive here under one kind. The status at the moment of the
            // click decides between looking again and installing, not the label that was drawn.
            if (model.helperStatus.get().is<model::HelperStatus::MacNotRunning>()) {
                platform::async::spawn(model.mainActor(), model.refresh());
            } else {
                platform::async::spawn(model.mainActor(), model.helperSetup().install());
            }
            break;
        case NoticeKind::update:
            if (deps_.updates.check) deps_.updates.check();
            break;
        // These notices carry no button, so nothing connects them to act; they are listed to keep
        // the switch complete.
        case NoticeKind::macOSOverride:
        case NoticeKind::engineError:
            break;
    }
}

}  // namespace tw::popover
