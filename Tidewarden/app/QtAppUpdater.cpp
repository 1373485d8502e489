/*
 * Runs the update framework's controller for the application and turns its callbacks into fields,
 * a saved reminder and a raised window. start creates the controller only when the bundle has a
 * feed address and a usable key, then mirrors the framework's state into the fields through the
 * executor. An offer the framework leaves to the application becomes the pending version, and its
 * window is raised unless the user put that version off. The user's attention or the end of the
 * session clears it again. installShared must run before shared.
 */
#include "Tidewarden/app/QtAppUpdater.hpp"

#include <QApplication>
#include <QWidget>
#include <stdexcept>

#include "platform/log/Log.hpp"
#include "platform/update/UpdateFeed.hpp"

namespace tw::app {

namespace pu = platform::update;
using platform::defaults::Value;

namespace {

// Not owned. installShared sets it, and the destructor clears it.
QtAppUpdater* installed = nullptr;

const platform::log::Logger& logger() {
    static const platform::log::Logger instance("app.tidewarden.macos", "updates");
    return instance;
}

// A key that is present but empty counts as missing.
bool hasText(const platform::Bundle& bundle, std::string_view key) {
    auto value = bundle.infoString(key);
    return value && !value->empty();
}

// The window class the framework shows its offers in; matched by name, as the windows are found.
constexpr const char* kAlertWindowClass = "UpdateAlertWindow";

// g++ 12 takes the moves inside the value's variant for reads of uninitialised memory (a known
// false alarm of -Wmaybe-uninitialized with std::variant); the record is built correctly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Value remindLaterRecord(const std::string& version, Date now) {
    Value::Dictionary record;
    record.emplace("version", Value::string(version));
    // The end of the delay is stored as a point in time, taken from the same executor clock that
    // isSnoozed is given, so the reminder still holds after a restart.
    record.emplace("until", Value::date(addSeconds(now, kRemindLaterSeconds)));
    return Value::dictionary(std::move(record));
}
#pragma GCC diagnostic pop

}  // namespace

QtAppUpdater::QtAppUpdater(platform::Bundle bundle, Services services)
    : bundle_(std::move(bundle)), services_(services) {}

// Field updates already posted to the executor may run after this object is gone. They check
// alive_ before touching a field, so it is set to false here.
QtAppUpdater::~QtAppUpdater() {
    *alive_ = false;
    // If another updater has been installed since, its registration is left alone.
    if (installed == this) installed = nullptr;
}

QtAppUpdater& QtAppUpdater::shared() {
    if (!installed) {
        throw std::logic_error("The update checker was used before the shell installed it.");
    }
    return *installed;
}

void QtAppUpdater::installShared(QtAppUpdater& updater) {
    installed = &updater;
    // Registered with the model too, so that code knowing only the model's type reaches the same
    // object.
    model::AppUpdater::installShared(updater);
}

bool QtAppUpdater::isConfigured(const platform::Bundle& bundle) {
    return hasText(bundle, pu::kFeedUrlKey) && hasText(bundle, pu::kPublicKeyKey);
}

void QtAppUpdater::start() {
    // A second call does nothing once the controller exists. The dereferences of the two bundle
    // strings below rely on this configuration check.
    if (controller_ || !isConfigured()) return;
    auto key = pu::decodePublicKey(*bundle_.infoString(pu::kPublicKeyKey));
    if (!key) {
        // A key that cannot verify anything would refuse every feed; better idle and say why.
        logger().error(
            "The application's update signing key is not 32 bytes of base64; updates "
            "stay off.");
        return;
    }
    // A bundle without a short version is treated as version "1.0".
    pu::UpdaterConfiguration configuration{*bundle_.infoString(pu::kFeedUrlKey), *key,
                                           bundle_.shortVersion().value_or("1.0"),
                                           bundle_.location()};
    controller_ = std::make_unique<StandardUpdaterController>(
        std::move(configuration), services_.executor, services_.runner, services_.http,
        services_.window, services_.defaults, this);
    pu::Updater& updater = controller_->updater();
    // A handler set before start was only kept in relaunch_; it is passed on here, before the
    // updater starts.
    if (relaunch_) updater.setRelaunchHandler(relaunch_);

    // The fields follow the framework on the next turn of the main loop, the initial values
    // included, never during start itself.
    auto bind = [this](const auto& source, auto& field) {
        // Takes a field by reference and the value by copy, so the task sets the value as it was
        // when posted. The weak pointer lets a late task see that the owner of the field is gone.
        auto deliver = [this, &field](auto value) {
            services_.executor.post([weak = std::weak_ptr<bool>(alive_), &field, value] {
                if (auto alive = weak.lock(); alive && *alive) field.set(value);
            });
        };
        deliver(source.get());
        bindings_.push_back(source.subscribe(deliver));
    };
    bind(updater.canCheckForUpdates(), canCheckForUpdates);
    bind(updater.automaticallyChecks(), automaticallyChecks);
    bind(updater.lastCheck(), lastCheck);
    // Started last, so that changes it makes to the bound values already have subscribers.
    updater.start();
}

// Ignored without a controller. The field is not set here; it follows through the binding once the
// framework's own value changes.
void QtAppUpdater::setAutomaticallyChecks(bool on) {
    if (controller_) controller_->updater().setAutomaticallyChecks(on);
}

void QtAppUpdater::setRelaunchHandler(std::function<void(const std::filesystem::path&)> handler) {
    relaunch_ = std::move(handler);
    if (controller_) controller_->updater().setRelaunchHandler(relaunch_);
}

void QtAppUpdater::noteUpdateAvailable(const std::string& version) {
    // Set even for a version that was put off, so the menu can still offer it while only the
    // window stays back.
    pendingVersion.set(version);
    if (!isSnoozed(version, services_.executor.now())) raiseUpdateAlert();
}

// A reminder silences just the version it names: one stored for "2.1" does not hold back "2.2". A
// missing record, or an entry of the wrong type, counts as not snoozed, and at the exact end time
// the delay is over.
bool QtAppUpdater::isSnoozed(const std::string& version, Date now) const {
    auto record = services_.defaults.dictionary(kRemindLaterKey);
    if (!record) return false;
    auto stored = record->find("version");
    if (stored == record->end() || !stored->second.get<std::string>() ||
        *stored->second.get<std::string>() != version) {
        return false;
    }
    auto until = record->find("until");
    if (until == record->end() || !until->second.get<Date>()) return false;
    return now < *until->second.get<Date>();
}

// A version starts the delay anew from now; nullopt deletes the record. A failed save is logged
// and not passed on, so the framework callback that leads here is not interrupted by it.
void QtAppUpdater::setRemindLater(const std::optional<std::string>& version) {
    try {
        if (!version) {
            services_.defaults.remove(kRemindLaterKey);
            return;
        }
        const Value value = remindLaterRecord(*version, services_.executor.now());
        services_.defaults.set(kRemindLaterKey, value);
    } catch (const std::exception& error) {
        logger().error(std::string("The update reminder could not be saved: ") + error.what());
    }
}

void QtAppUpdater::raiseUpdateAlert() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // className includes the namespace, so the name is searched for within it and not compared
        // whole. The first match is raised; without one nothing happens.
        if (!QString::fromLatin1(window->metaObject()->className())
                 .contains(QLatin1String(kAlertWindowClass))) {
            continue;
        }
        // Floating above the other windows, shown whether or not the application is active.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Changing a window flag hides a window that is already on screen, so it has to be shown
        // again.
        window->show();
        window->raise();
        return;
    }
}

// Takes back both signs of an offer together: the version the menu shows and the notification
// already delivered.
void QtAppUpdater::clearPendingUpdate() {
    pendingVersion.set(std::nullopt);
    services_.notifications.removeDeliveredNotifications({std::string(kUpdateNotificationId)});
}

void QtAppUpdater::willHandleShowingUpdate(bool handleShowingUpdate, const pu::UpdateItem& item,
                                           const pu::UpdateState&) {
    // Only a false flag records the offer. With true, neither the pending version nor the window
    // is touched here.
    if (!handleShowingUpdate) noteUpdateAvailable(item.displayVersion);
}

void QtAppUpdater::didReceiveUserAttention(const pu::UpdateItem&) {
    clearPendingUpdate();
}

void QtAppUpdater::willFinishUpdateSession() {
    clearPendingUpdate();
}

void QtAppUpdater::didMakeChoice(pu::UpdateChoice choice, const pu::UpdateItem& item,
                                 const pu::UpdateState&) {
    // Dismissing "2.1" stores a reminder for it; any other choice removes whatever reminder was
    // stored. The display version is used here and in noteUpdateAvailable, so the two strings can
    // match.
    setRemindLater(choice == pu::UpdateChoice::dismiss
                       ? std::optional<std::string>(item.displayVersion)
                       : std::nullopt);
}

}  // namespace tw::app
