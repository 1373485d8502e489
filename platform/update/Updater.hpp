#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/BlockingRunner.hpp"
#include "platform/async/Executor.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/observe/Published.hpp"
#include "platform/update/HttpClient.hpp"
#include "platform/update/UpdateFeed.hpp"

// Our update framework's updater: it fetches the signed feed (on request or every hour), offers
// a newer release in the update window, and installs the one the user accepts, then asks the
// application to start again. It runs on one executor (the main actor); the window and the
// network are interfaces so that it can be driven in virtual time.
namespace tw::platform::update {

// What the user chose in the update window. The numbers are the framework's stable choice codes.
enum class UpdateChoice { install = 0, skip = 1, dismiss = 2 };

struct UpdateState {
    bool userInitiated = false;
};

// The application's say in how updates are announced. Every default keeps the framework's own
// behaviour.
class UpdaterDelegate {
  public:
    virtual ~UpdaterDelegate() = default;
    // Whether the application announces updates found by scheduled checks itself.
    virtual bool supportsGentleScheduledUpdateReminders() { return false; }
    // Asked for an update found by a scheduled check, when gentle reminders are supported:
    // whether the framework shows it in focus itself.
    virtual bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool /*immediateFocus*/) {
        return true;
    }
    // The update is being shown; `handleShowingUpdate` false means the window is already open
    // behind the others and the application announces it (and may raise it).
    virtual void willHandleShowingUpdate(bool /*handleShowingUpdate*/, const UpdateItem&,
                                         const UpdateState&) {}
    // The user has the offer in front of them: they asked for the check, asked again while it
    // was on offer, or made their choice.
    virtual void didReceiveUserAttention(const UpdateItem&) {}
    virtual void willFinishUpdateSession() {}
    virtual void didMakeChoice(UpdateChoice, const UpdateItem&, const UpdateState&) {}
};

// The framework's update window, as the updater drives it.
class UpdateUserDriver {
  public:
    // Install, skip or remind later (closing the window counts as the latter).
    using ChoiceReply = std::function<void(UpdateChoice)>;

    virtual ~UpdateUserDriver() = default;
    // A check the user started is running; `cancel` ends it.
    virtual void showChecking(std::function<void()> cancel) = 0;
    // `inFocus` false: the window opens behind the others, for the application to raise.
    virtual void showUpdateFound(const UpdateItem& item, const std::string& currentVersion,
                                 bool inFocus, ChoiceReply choose) = 0;
    virtual void showUpToDate(const std::string& currentVersion) = 0;
    virtual void showInstalling(const UpdateItem& item) = 0;
    // The release is installed and the application is not restarting by itself.
    virtual void showInstalled(const UpdateItem& item) = 0;
    virtual void showError(const std::string& sentence) = 0;
    virtual void dismiss() = 0;
};

struct UpdaterConfiguration {
    std::string feedUrl;
    crypto::PublicKey publicKey{};
    std::string currentVersion;
    std::filesystem::path bundle;  // the installed application bundle an install replaces
};

// The user's settings and the updater's memory, in the application's defaults.
inline constexpr std::string_view kAutomaticChecksKey = "updateAutomaticChecks";
inline constexpr std::string_view kLastCheckKey = "updateLastCheck";
inline constexpr std::string_view kSkippedVersionKey = "updateSkippedVersion";

// Scheduled checks run every hour, and not sooner than a minute after start.
inline constexpr double kCheckInterval = 3600;
inline constexpr double kFirstCheckDelay = 60;

class Updater {
  public:
    // Nothing runs until start().
    // Installs run on `runner`, away from the executor; everything else runs on the executor.
    Updater(UpdaterConfiguration configuration, async::Executor& executor,
            async::BlockingRunner& runner, HttpClient& http, UpdateUserDriver& userDriver,
            defaults::UserDefaults& defaults, UpdaterDelegate* delegate);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Clears what an interrupted install left, reads the settings, allows checks and schedules
    // the next automatic one.
    void start();

    // A check the user asked for: it shows its progress and its outcome in the window. While an
    // update is on offer it brings that window forward instead.
    void checkForUpdates();
    // A check without a window of its own; what it finds is announced as the delegate chooses.
    void checkForUpdatesInBackground();

    // The user's setting; stored, and the schedule follows it.
    void setAutomaticallyChecks(bool on);

    // Called after an install with the bundle to start in place of the running program; without
    // it the window says the new version runs from the next start.
    void setRelaunchHandler(std::function<void(const std::filesystem::path& bundle)> handler);

    const observe::Published<bool>& canCheckForUpdates() const { return canCheck_; }
    const observe::Published<bool>& automaticallyChecks() const { return automatic_; }
    const observe::Published<std::optional<Date>>& lastCheck() const { return lastCheck_; }

    const UpdaterConfiguration& configuration() const { return configuration_; }

  private:
    enum class Session { idle, checking, found, installing };

    void runCheck(bool userInitiated);
    void feedFetched(bool userInitiated, std::vector<std::uint8_t> feed);
    void checkEnded(bool userInitiated, const std::string& error);
    void offer(UpdateItem item, bool userInitiated);
    void showOffer(bool inFocus);
    void chose(UpdateChoice choice);
    void install();
    void installed(const UpdateItem& item, const std::string& failure);
    void finishSession();
    void scheduleNext();
    void recordCheck();
    std::function<void()> guarded(std::function<void()> job);

    UpdaterConfiguration configuration_;
    async::Executor& executor_;
    async::BlockingRunner& runner_;
    HttpClient& http_;
    UpdateUserDriver& ui_;
    defaults::UserDefaults& defaults_;
    UpdaterDelegate* delegate_;
    std::function<void(const std::filesystem::path&)> relaunch_;

    observe::Published<bool> canCheck_{false};
    observe::Published<bool> automatic_{false};
    observe::Published<std::optional<Date>> lastCheck_{std::nullopt};

    bool started_ = false;
    Session session_ = Session::idle;
    std::uint64_t generation_ = 0;  // a cancelled check's late replies are dropped
    std::optional<UpdateItem> offered_;
    UpdateState offeredState_;
    async::TimerHandle timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tw::platform::update
