#pragma once

// Installing, removing and uninstalling: the user's three changes to the privileged helper (and,
// for the uninstall, to the application itself), one at a time. Each reports a refusal or failure
// through the model's action error only and ends with a refresh, so the helper's status the views
// show is read again. A change that succeeds takes back the sentence an earlier change left (a
// cancelled password prompt, a failed script), which no longer holds once the helper is in place.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Tidewarden/model/helper/HelperControl.hpp"
#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "Tidewarden/model/host/ApplicationHost.hpp"
#include "platform/async/Task.hpp"
#include "platform/desktop/Trash.hpp"
#include "platform/observe/Published.hpp"

namespace tw::model {

class HelperSetup {
  public:
    // What a change reads and does around the helper itself. Every reference must outlive this.
    struct Dependencies {
        std::shared_ptr<HelperControl> helper;
        ApplicationHost& host;
        platform::desktop::Trash& trash;
        const platform::observe::Published<HelperStatus>& status;
        platform::observe::Published<std::optional<std::string>>& actionError;
        // Told when a change starts and when it ends, so views can keep their buttons disabled.
        platform::observe::Signal<>& objectWillChange;
        // Reads the helper's status (and everything else the periodic refresh reads) again.
        std::function<platform::async::Task<void>()> refresh;
        // Asks a running helper to restore the Mac's own charging before it is replaced.
        std::function<platform::async::Task<void>()> resetHelperState;
        // Stops the engine from sending charge commands to a helper on its way out.
        std::function<void()> disableControl;
        // Takes the application out of the login items, when it is there.
        std::function<void()> leaveLoginItems;
        // A helper was just installed and may not answer yet (true); the wait for its first
        // answer is over (false). The model shows the status as starting meanwhile.
        std::function<void(bool)> helperStarting;
        // This machine's clock in seconds: a new helper starts at this machine's pace, however
        // fast the Mac's clock runs.
        std::function<double()> hostSeconds;
        // The Mac seconds to wait for so many seconds to pass on this machine's clock, at the
        // Mac's speed as last seen; none: the same seconds (the Mac at its real speed).
        std::function<double(double hostSeconds)> macSecondsFor{};
    };

    static constexpr double installRefreshDelay = 1.5;
    // How long a newly installed helper may take for its first answer (this machine's time) before
    // it counts as not responding, and how often the status is read again meanwhile.
    static constexpr double helperStartSeconds = 30;
    static constexpr double helperStartPollSeconds = 1;
    static constexpr std::string_view installCancelledText =
        "The helper was not installed because the password prompt was cancelled.";
    static constexpr std::string_view uninstallCancelledText =
        "Tidewarden was not uninstalled because the password prompt was cancelled.";
    static constexpr std::string_view trashFailedPrefix =
        "The helper was removed, but Tidewarden could not be moved to the Trash: ";
    static constexpr std::string_view helperChangeBusyText =
        "The helper is still being installed or removed. Try again once that has finished.";
    static constexpr std::string_view removePrompt =
        "Tidewarden needs your password to remove its helper.";

    explicit HelperSetup(Dependencies dependencies);
    ~HelperSetup();
    HelperSetup(const HelperSetup&) = delete;
    HelperSetup& operator=(const HelperSetup&) = delete;

    // Installs (or replaces) the helper and refreshes 1.5 s later; a cancelled password prompt
    // says so and refreshes nothing. After a good install the status reads as starting until the
    // new helper answers (read again every second) or `helperStartSeconds` have passed.
    platform::async::Task<void> install();
    // Restores the Mac's charging and removes the helper; a helper still there (cancelled or
    // failed) gets control back at the refresh that follows.
    platform::async::Task<void> remove();
    // Removes the helper when there is one, leaves the login items, moves the application bundle
    // to the Trash and asks the application to quit.
    platform::async::Task<void> uninstallApplication();

    // An install, removal or uninstall is running. Its start and its end are announced through
    // `objectWillChange`.
    bool changeInProgress() const { return inProgress_; }

  private:
    // Clears the in-progress flag when the task holding it ends, unless this is gone by then: a
    // suspended task is destroyed with whatever it waits on, which may outlive this.
    struct ChangeScope {
        std::weak_ptr<HelperSetup*> weak;
        ~ChangeScope();
    };

    // Marks a change as running; false (with the busy sentence shown) while another one runs.
    bool begin();
    std::optional<std::string> moveBundleToTrash();
    // Shows a change's sentence, remembered as this setup's own.
    void report(std::string sentence);
    // A change succeeded: the sentence an earlier one left goes, unless another action has put
    // its own in its place since.
    void withdrawReport();
    // Reads the status again until a starting helper answers or its time is up.
    platform::async::Task<void> awaitHelperStart();

    Dependencies deps_;
    bool inProgress_ = false;
    std::optional<std::string> reported_;
    std::shared_ptr<HelperSetup*> self_;
};

}  // namespace tw::model
