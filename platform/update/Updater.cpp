/*
 * Carries one update session at a time from check to offer to install, each step starting work
 * whose callback takes the next. session_ holds the current step, and the paths meet in
 * finishSession, which returns to idle and arms the timer for the next scheduled check. Replies
 * can come late, so the network callbacks first confirm through alive_ that the updater still
 * exists, then compare their own number with generation_, which a new check, a cancel or an
 * install raises. Requests to check are ignored until start() has run.
 */
#include "platform/update/Updater.hpp"

#include <sys/stat.h>

#include "platform/log/Log.hpp"
#include "platform/update/UpdateError.hpp"
#include "platform/update/UpdateInstaller.hpp"

namespace tw::platform::update {

namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
    static const log::Logger instance("app.tidewarden.macos", "updates");
    return instance;
}

constexpr const char* kSignatureSuffix = ".sig";

}  // namespace

Updater::Updater(UpdaterConfiguration configuration, async::Executor& executor,
                 async::BlockingRunner& runner, HttpClient& http, UpdateUserDriver& userDriver,
                 defaults::UserDefaults& defaults, UpdaterDelegate* delegate)
    : configuration_(std::move(configuration)),
      executor_(executor),
      runner_(runner),
      http_(http),
      ui_(userDriver),
      defaults_(defaults),
      delegate_(delegate) {}

// A callback that looks at the flag from here on reads false or finds it gone, and drops its work.
Updater::~Updater() {
    *alive_ = false;
    timer_.cancel();
}

// Wraps a job so that it does nothing once the updater is gone. The flag is read when the job
// runs, not when it is handed out.
std::function<void()> Updater::guarded(std::function<void()> job) {
    return [weak = std::weak_ptr<bool>(alive_), job = std::move(job)] {
        if (auto alive = weak.lock(); alive && *alive) job();
    };
}

void Updater::start() {
    // A second call must stop here: the removal below would take the staging folder from under an
    // install in progress.
    if (started_) return;
    started_ = true;
    // What an install cut short left beside the bundle (an unpacked release, or the previous
    // version swapped out) is of no further use.
    std::error_code ignored;
    fs::remove_all(stagingFolderFor(configuration_.bundle), ignored);
    // Both values are loaded before scheduleNext, which works from them. With no stored setting,
    // automatic checks are on.
    automatic_.set(defaults_.boolean(kAutomaticChecksKey).value_or(true));
    lastCheck_.set(defaults_.date(kLastCheckKey));
    canCheck_.set(true);
    scheduleNext();
}

void Updater::setRelaunchHandler(std::function<void(const fs::path&)> handler) {
    relaunch_ = std::move(handler);
}

void Updater::setAutomaticallyChecks(bool on) {
    // Ignored before start(), which would replace the value with the stored one anyway.
    if (!started_) return;
    try {
        defaults_.set(kAutomaticChecksKey, defaults::Value::boolean(on));
    } catch (const std::exception& error) {
        logger().error(std::string("The automatic-check setting could not be saved: ") +
                       error.what());
    }
    automatic_.set(on);
    scheduleNext();
}

void Updater::scheduleNext() {
    timer_.cancel();
    if (!started_ || !automatic_.get()) return;
    double wait = kFirstCheckDelay;
    if (auto last = lastCheck_.get()) {
        // The hour counts from the last check, with a minute as the floor. A check 600 seconds ago
        // gives 3600 - 600 = 3000 seconds; one 7200 seconds ago gives -3600, raised to 60.
        wait = std::max(wait, kCheckInterval - secondsBetween(*last, executor_.now()));
    }
    timer_ = executor_.postAfter(wait, guarded([this] { checkForUpdatesInBackground(); }));
}

void Updater::checkForUpdates() {
    if (!started_) return;
    if (session_ == Session::found && offered_) {
        // The offer stands; show it in front rather than checking again.
        offeredState_.userInitiated = true;
        showOffer(true);
        return;
    }
    if (session_ != Session::idle) return;
    runCheck(true);
}

void Updater::checkForUpdatesInBackground() {
    if (!started_) return;
    // runCheck cancels the timer and finishSession arms it again, so a busy session is met here
    // after setAutomaticallyChecks re-armed it or through a direct call.
    if (session_ != Session::idle) {
        scheduleNext();
        return;
    }
    runCheck(false);
}

void Updater::runCheck(bool userInitiated) {
    timer_.cancel();
    session_ = Session::checking;
    canCheck_.set(false);
    std::uint64_t generation = ++generation_;
    if (userInitiated) {
        ui_.showChecking(guarded([this, generation] {
            // A cancel that comes after its check has ended changes nothing. One in time leaves
            // lastCheck_ as it was, so the cancelled check does not put off the next scheduled
            // one.
            if (generation != generation_ || session_ != Session::checking) return;
            ++generation_;
            finishSession();
        }));
    }
    auto current = [this, generation] { return generation == generation_; };
    http_.get(configuration_.feedUrl, kMaxFeedBytes,
              [this, weak = std::weak_ptr<bool>(alive_), current,
               userInitiated](HttpClient::Response feed) {
                  auto alive = weak.lock();
                  // The order matters: current() reads a member of the updater, so it may run only
                  // after alive is confirmed.
                  if (!alive || !*alive || !current()) return;
                  if (!feed.ok()) {
                      checkEnded(userInitiated,
                                 "The update feed could not be fetched: " + feed.error);
                      return;
                  }
                  feedFetched(userInitiated, std::move(feed.body));
              });
}

// Holds the feed's bytes unread until the signature arrives, since readSignedFeed takes both
// together with the public key.
void Updater::feedFetched(bool userInitiated, std::vector<std::uint8_t> feed) {
    auto current = [this, generation = generation_] { return generation == generation_; };
    http_.get(configuration_.feedUrl + kSignatureSuffix, kMaxSignatureBytes,
              [this, weak = std::weak_ptr<bool>(alive_), current, userInitiated,
               feed = std::move(feed)](HttpClient::Response signature) {
                  auto alive = weak.lock();
                  if (!alive || !*alive || !current()) return;
                  if (!signature.ok()) {
                      checkEnded(
                          userInitiated,
                          "The update feed's signature could not be fetched: " + signature.error);
                      return;
                  }
                  std::optional<UpdateItem> item;
                  try {
                      std::string text(signature.body.begin(), signature.body.end());
                      item = newestUpdate(readSignedFeed(feed, text, configuration_.publicKey),
                                          configuration_.currentVersion);
                  } catch (const UpdateError& error) {
                      checkEnded(userInitiated, error.what());
                      return;
                  }
                  recordCheck();
                  std::optional<std::string> skipped = defaults_.string(kSkippedVersionKey);
                  // A check the user asked for offers even a skipped version. In a scheduled one,
                  // a stored "1.4" holds back 1.4 but not 1.5, and with nothing stored the item is
                  // offered.
                  if (item && (userInitiated || skipped != item->version)) {
                      offer(std::move(*item), userInitiated);
                      return;
                  }
                  if (userInitiated) ui_.showUpToDate(configuration_.currentVersion);
                  finishSession();
              });
}

// A failed check is recorded too, so the next automatic try waits the full hour. That has to
// happen before finishSession, which schedules from lastCheck_.
void Updater::checkEnded(bool userInitiated, const std::string& error) {
    logger().error(error);
    recordCheck();
    if (userInitiated) ui_.showError(error);
    finishSession();
}

void Updater::recordCheck() {
    Date now = executor_.now();
    try {
        defaults_.set(kLastCheckKey, defaults::Value::date(now));
    } catch (const std::exception& error) {
        logger().error(std::string("The time of the update check could not be saved: ") +
                       error.what());
    }
    // Set even if saving failed, so that this run still spaces its checks.
    lastCheck_.set(now);
}

void Updater::offer(UpdateItem item, bool userInitiated) {
    session_ = Session::found;
    offered_ = std::move(item);
    offeredState_ = UpdateState{userInitiated};
    // Turns false only for a scheduled find whose delegate supports gentle reminders and declines;
    // otherwise the updater shows the offer in focus itself.
    bool handled = true;
    if (!userInitiated && delegate_ && delegate_->supportsGentleScheduledUpdateReminders()) {
        handled = delegate_->shouldHandleShowingScheduledUpdate(*offered_, false);
    }
    if (handled) {
        if (delegate_) delegate_->willHandleShowingUpdate(true, *offered_, offeredState_);
        showOffer(true);
        return;
    }
    // Opened behind the others first, so that the application finds the window it raises.
    showOffer(false);
    if (delegate_) delegate_->willHandleShowingUpdate(false, *offered_, offeredState_);
}

void Updater::showOffer(bool inFocus) {
    ui_.showUpdateFound(*offered_, configuration_.currentVersion, inFocus,
                        [this, weak = std::weak_ptr<bool>(alive_)](UpdateChoice choice) {
                            if (auto alive = weak.lock(); alive && *alive) chose(choice);
                        });
    // An offer from a scheduled check may appear while the user is away, so showing it does not
    // yet count as attention.
    if (inFocus && offeredState_.userInitiated && delegate_) {
        delegate_->didReceiveUserAttention(*offered_);
    }
}

void Updater::chose(UpdateChoice choice) {
    // checkForUpdates can show the same offer again with a new reply, so two answers are possible.
    // The first moves session_ on from found, and a repeat stops here.
    if (session_ != Session::found || !offered_) return;
    if (delegate_) {
        // A choice is the surest sign the user saw the offer.
        delegate_->didReceiveUserAttention(*offered_);
        delegate_->didMakeChoice(choice, *offered_, offeredState_);
    }
    switch (choice) {
        case UpdateChoice::install:
            install();
            return;
        case UpdateChoice::skip:
            try {
                defaults_.set(kSkippedVersionKey, defaults::Value::string(offered_->version));
            } catch (const std::exception& error) {
                logger().error(std::string("The skipped version could not be saved: ") +
                               error.what());
            }
            break;
        // Nothing is stored, so the next scheduled check can offer the same version again.
        case UpdateChoice::dismiss:
            break;
    }
    ui_.dismiss();
    finishSession();
}

// Clears and recreates the staging folder, downloads the archive into memory and hands it to the
// runner, which writes and installs it. The outcome returns through the executor to installed().
void Updater::install() {
    session_ = Session::installing;
    UpdateItem item = *offered_;
    ui_.showInstalling(item);
    fs::path staging = stagingFolderFor(configuration_.bundle);
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) {
        ui_.showError("The update could not be prepared: " + ec.message() + ".");
        finishSession();
        return;
    }
    ::chmod(staging.c_str(), 0700);
    std::uint64_t generation = ++generation_;
    http_.get(item.archiveUrl, static_cast<std::size_t>(item.archiveLength),
              [this, weak = std::weak_ptr<bool>(alive_), generation, item,
               staging](HttpClient::Response archive) {
                  auto alive = weak.lock();
                  if (!alive || !*alive || generation != generation_) return;
                  std::error_code ignored;
                  if (!archive.ok()) {
                      fs::remove_all(staging, ignored);
                      logger().error(archive.error);
                      ui_.showError("The update could not be downloaded: " + archive.error);
                      finishSession();
                      return;
                  }
                  // Checking, unpacking and swapping take a while for a large release: off the
                  // main actor, with the outcome brought back to it. The job holds copies only,
                  // as the updater may be gone by the time it ends.
                  runner_.run([&executor = executor_, weak, generation, item, staging,
                               key = configuration_.publicKey, bundle = configuration_.bundle,
                               self = this, body = std::move(archive.body)]() mutable {
                      // Empty stands for success all the way to installed(), which is why an
                      // exception without text is given a sentence below.
                      std::string failure;
                      fs::path file = staging / "archive.tar";
                      try {
                          crypto::writeFileAtomically(
                              file, body, fs::perms::owner_read | fs::perms::owner_write);
                          installArchive(file, item, key, bundle);
                      } catch (const std::exception& error) {
                          std::error_code ignored;
                          // Covers a failed write as well, when installArchive and its own cleanup
                          // were not reached.
                          fs::remove_all(staging, ignored);
                          failure = error.what();
                          if (failure.empty()) failure = "The update could not be installed.";
                      }
                      // The runner passes self along without using it; the pointer is followed
                      // only on the executor, once alive is confirmed there.
                      executor.post([self, weak, generation, item, failure] {
                          auto alive = weak.lock();
                          if (!alive || !*alive || generation != self->generation_) return;
                          self->installed(item, failure);
                      });
                  });
              });
}

void Updater::installed(const UpdateItem& item, const std::string& failure) {
    if (!failure.empty()) {
        logger().error(failure);
        ui_.showError(failure);
        finishSession();
        return;
    }
    logger().notice("Installed version " + item.displayVersion + ".");
    // item belongs to the posted job, so it stays valid when finishSession resets offered_.
    finishSession();
    if (relaunch_) {
        ui_.dismiss();
        relaunch_(configuration_.bundle);
    } else {
        ui_.showInstalled(item);
    }
}

// The delegate is told while session_ and offered_ still describe the session that is ending.
// session_ is idle before canCheck_ turns true, so the two agree for whoever reacts to the change.
void Updater::finishSession() {
    if (delegate_) delegate_->willFinishUpdateSession();
    session_ = Session::idle;
    offered_.reset();
    canCheck_.set(true);
    scheduleNext();
}

}  // namespace tw::platform::update
