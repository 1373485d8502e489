#include "Tidewarden/model/helper/HelperSetup.hpp"

#include <exception>
#include <filesystem>
#include <utility>

#include "platform/bundle/Bundle.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

// What a failed install or removal says, and whether the user cancelled the password prompt.
struct InstallFailure {
    bool cancelled = false;
    std::string sentence;
};

InstallFailure describe(const std::exception& error) {
    if (const auto* install = dynamic_cast<const HelperInstallError*>(&error)) {
        return {install->kind() == HelperInstallError::Kind::cancelled, install->what()};
    }
    return {false, error.what()};
}

}  // namespace

HelperSetup::HelperSetup(Dependencies dependencies)
    : deps_(std::move(dependencies)), self_(std::make_shared<HelperSetup*>(this)) {}

HelperSetup::~HelperSetup() {
    // A change still suspended sees this gone from here on.
    self_.reset();
}

HelperSetup::ChangeScope::~ChangeScope() {
    if (auto self = weak.lock()) {
        // Views show the flag: tell them before it clears.
        (**self).deps_.objectWillChange.emit();
        (**self).inProgress_ = false;
    }
}

bool HelperSetup::begin() {
    if (inProgress_) {
        report(std::string(helperChangeBusyText));
        return false;
    }
    deps_.objectWillChange.emit();
    inProgress_ = true;
    return true;
}

void HelperSetup::report(std::string sentence) {
    reported_ = sentence;
    deps_.actionError.set(std::move(sentence));
}

void HelperSetup::withdrawReport() {
    if (reported_ && deps_.actionError.get() == reported_) deps_.actionError.set(std::nullopt);
    reported_.reset();
}

async::Task<void> HelperSetup::awaitHelperStart() {
    const auto starting = [this] { return deps_.status.get().is<HelperStatus::Starting>(); };
    const auto hostNow = deps_.hostSeconds;
    const double started = hostNow();
    while (starting() && hostNow() - started < helperStartSeconds) {
        // The timer runs on the Mac's clock, which may run many times faster than this machine's,
        // where the helper starts: the wait is about a second of this machine's time.
        const double wait = deps_.macSecondsFor ? deps_.macSecondsFor(helperStartPollSeconds)
                                                : helperStartPollSeconds;
        co_await async::sleepFor(wait);
        // A cancelled task's sleeps end at once: nobody waits for the answer any more.
        if (co_await async::isCancelled()) co_return;
        co_await deps_.refresh();
    }
}

async::Task<void> HelperSetup::install() {
    if (!begin()) co_return;
    ChangeScope scope{self_};

    // The old helper restores everything before it is replaced.
    if (deps_.status.get().is<HelperStatus::Running>()) co_await deps_.resetHelperState();
    deps_.host.activate();
    std::optional<InstallFailure> failure;
    try {
        co_await deps_.helper->install();
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (failure && failure->cancelled) {
        report(std::string(installCancelledText));
        co_return;
    }
    const bool awaitsStart = !failure && deps_.helperStarting && deps_.hostSeconds;
    if (failure) {
        report(failure->sentence);
    } else {
        withdrawReport();
        if (awaitsStart) deps_.helperStarting(true);
    }
    co_await async::sleepFor(installRefreshDelay);
    co_await deps_.refresh();
    if (!awaitsStart) co_return;
    co_await awaitHelperStart();
    deps_.helperStarting(false);
    // Still no answer: the next read says so.
    if (deps_.status.get().is<HelperStatus::Starting>()) co_await deps_.refresh();
}

async::Task<void> HelperSetup::remove() {
    if (!begin()) co_return;
    ChangeScope scope{self_};

    deps_.disableControl();
    co_await deps_.resetHelperState();
    std::optional<InstallFailure> failure;
    try {
        auto pending =
            deps_.helper->runPrivileged(deps_.helper->uninstallScript(), std::string(removePrompt));
        co_await pending;
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!failure) {
        deps_.helper->invalidate();
        withdrawReport();
    } else if (!failure->cancelled) {
        report(failure->sentence);
    }
    // A helper still there (cancelled or failed) gets control back here.
    co_await deps_.refresh();
}

async::Task<void> HelperSetup::uninstallApplication() {
    if (!begin()) co_return;
    ChangeScope scope{self_};

    if (!deps_.status.get().is<HelperStatus::NotInstalled>()) {
        deps_.disableControl();
        co_await deps_.resetHelperState();
        deps_.host.activate();
        std::optional<InstallFailure> failure;
        try {
            auto pending = deps_.helper->runPrivileged(deps_.helper->uninstallScript(),
                                                       std::string(removePrompt));
            co_await pending;
        } catch (const std::exception& e) {
            failure = describe(e);
        }
        if (failure) {
            report(failure->cancelled ? std::string(uninstallCancelledText) : failure->sentence);
            co_await deps_.refresh();
            co_return;
        }
        deps_.helper->invalidate();
    }

    deps_.leaveLoginItems();
    if (auto failure = moveBundleToTrash()) {
        report(std::string(trashFailedPrefix) + *failure);
        co_await deps_.refresh();
        co_return;
    }
    co_await deps_.refresh();
    deps_.host.requestTermination();
}

std::optional<std::string> HelperSetup::moveBundleToTrash() {
    const std::filesystem::path location = deps_.host.bundlePath();
    // Outside a bundle the "bundle" is the folder the program runs from, which may hold anything
    // of the user's: only a Tidewarden application bundle is ever moved.
    const platform::Bundle bundle(location);
    if (location.extension() != ".app" ||
        bundle.bundleIdentifier() != std::string(shared::HelperConstants::appBundleIdentifier)) {
        return "“" + location.string() +
               "” is not a Tidewarden application bundle, so it was left "
               "where it is.";
    }
    std::string error = deps_.trash.moveToTrash(location);
    if (error.empty()) return std::nullopt;
    return error;
}

}  // namespace tw::model
