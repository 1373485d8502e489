/*
 * Finds this process's logind session, then either asks it to lock or follows its locked hint.
 * Both uses start with findLogindSession, and the questions go out as asynchronous calls through
 * ask, whose answers arrive on the event loop and are dropped once the context object is gone. The
 * watcher subscribes to property changes and then reads the hint once; both routes end in report,
 * which passes on only real changes.
 */
#include "platform/qt/DBusScreenLock.hpp"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "platform/qt/DBusPowerAssertions.hpp"

namespace tw::platform::qt {

namespace {
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kLockedHint = "LockedHint";

// Sends `call` and hands its answer to `answered` on the event loop while `context` lives.
void ask(QDBusConnection bus, const QDBusMessage& call, QObject* context,
         std::function<void(QDBusPendingCallWatcher&)> answered) {
    // A child of the context, so destroying the context also discards the wait and its handler.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* done) {
                         // Deleted later rather than at once, because this runs inside the
                         // watcher's own signal.
                         done->deleteLater();
                         answered(*done);
                     });
}
}  // namespace

void findLogindSession(QDBusConnection system, QObject* context,
                       std::function<void(const QDBusObjectPath& session)> found) {
    if (!system.isConnected()) return;
    auto byProcess = QDBusMessage::createMethodCall(logind::service, logind::path,
                                                    logind::interface, "GetSessionByPID");
    // D-Bus matches arguments by type, and logind expects an unsigned 32-bit process id here.
    byProcess << uint(::getpid());
    auto automatic = QDBusMessage::createMethodCall(logind::service, logind::path,
                                                    logind::interface, "GetSession");
    automatic << QStringLiteral("auto");
    // The second question is prepared beforehand but sent only if this one fails, whatever the
    // error was.
    ask(system, automatic, context,
        [system, context, byProcess, found](QDBusPendingCallWatcher& answer) {
            QDBusPendingReply<QDBusObjectPath> session = answer;
            if (!session.isError()) {
                found(session.value());
                return;
            }
            ask(system, byProcess, context, [found](QDBusPendingCallWatcher& second) {
                QDBusPendingReply<QDBusObjectPath> session = second;
                if (!session.isError()) found(session.value());
            });
        });
}

DBusScreenLock::DBusScreenLock(QDBusConnection system)
    : system_(system), anchor_(std::make_unique<QObject>()) {}

DBusScreenLock::~DBusScreenLock() = default;

void DBusScreenLock::lockNow() {
    QDBusConnection system = system_;
    // The anchor is the context, so a lock asked for just before this object is destroyed may
    // never be sent. The bus connection is captured as a copy, so the handler needs nothing of
    // this object.
    findLogindSession(system, anchor_.get(), [system](const QDBusObjectPath& session) mutable {
        system.asyncCall(QDBusMessage::createMethodCall(logind::service, session.path(),
                                                        kSessionInterface, "Lock"));
    });
}

DBusScreenLockWatcher::DBusScreenLockWatcher(std::function<void(bool)> changed,
                                             QDBusConnection system, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), system_(system) {
    // The answer comes through the event loop, so `changed` is not called from within the
    // constructor.
    findLogindSession(system_, this, [this](const QDBusObjectPath& session) { follow(session); });
}

void DBusScreenLockWatcher::follow(const QDBusObjectPath& session) {
    // Kept because readHint needs the path again whenever logind announces a change without its
    // value.
    session_ = session.path();
    // Subscribed before the first read, so that no change falls between the two. Naming the
    // service leaves out any other sender's signal on that path.
    system_.connect(logind::service, session_, kPropertiesInterface, "PropertiesChanged", this,
                    SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    readHint();
}

void DBusScreenLockWatcher::readHint() {
    auto get =
        QDBusMessage::createMethodCall(logind::service, session_, kPropertiesInterface, "Get");
    get << QString(kSessionInterface) << QString(kLockedHint);
    ask(system_, get, this, [this](QDBusPendingCallWatcher& answer) {
        // Properties.Get wraps every value in a variant, which has to be opened before its type
        // can be checked.
        QDBusPendingReply<QDBusVariant> hint = answer;
        // A logind without the property (before version 230) never tells of a lock.
        if (hint.isError()) return;
        const QVariant value = hint.value().variant();
        // A value of another type is ignored rather than converted, since a conversion could pass
        // for an unlock.
        if (value.typeId() == QMetaType::Bool) report(value.toBool());
    });
}

void DBusScreenLockWatcher::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                              const QStringList& invalidated) {
    // The signal serves every interface of the session object; the first argument says whose
    // properties changed.
    if (interface != QLatin1String(kSessionInterface)) return;
    if (auto it = changed.find(kLockedHint); it != changed.end()) {
        if (it->typeId() == QMetaType::Bool) report(it->toBool());
    } else if (invalidated.contains(kLockedHint)) {
        // Here logind names the property but sends no new value, so it is asked for.
        readHint();
    }
}

void DBusScreenLockWatcher::report(bool locked) {
    // The state starts as false, so a first reading of "unlocked" stays silent. If the first
    // reading and a signal both say true, the first one calls back and the second stops here.
    if (locked == locked_) return;
    // Stored before the callback, so that locked() already gives the new state inside it.
    locked_ = locked;
    if (changed_) changed_(locked);
}

}  // namespace tw::platform::qt
