/*
 * Asks the file manager over D-Bus to select a file, and falls back to opening its folder with an
 * external program. reveal makes the path absolute and sends the call without blocking; an error
 * reply leads to openFolder later, while a missing bus leads there at once. Failures end in the
 * log, as reveal returns nothing to its caller.
 */
#include "platform/qt/DBusFileRevealer.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QProcess>
#include <QUrl>
#include <system_error>

#include "platform/log/Log.hpp"

namespace tw::platform::qt {

namespace {

const log::Logger& logger() {
    static const log::Logger logger("app.tidewarden.macos", "desktop");
    return logger;
}

// Relative paths would be read against whatever folder the file manager or xdg-open runs in,
// and one that begins with "-" as an option: every path handed on is absolute.
std::filesystem::path absolutePath(const std::filesystem::path& file) {
    std::error_code error;
    auto full = std::filesystem::absolute(file, error);
    // Normalised as text, without following links: "/a/b/../c" becomes "/a/c". When no absolute
    // path can be made, the path goes on as it came.
    return error ? file : full.lexically_normal();
}

}  // namespace

DBusFileRevealer::DBusFileRevealer(QDBusConnection session, StartDetached start)
    : session_(session), start_(std::move(start)), anchor_(std::make_unique<QObject>()) {
    // An empty function is replaced here, so openFolder can call `start_` without a check.
    if (!start_) {
        start_ = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
}

// Defined where QObject is complete, as deleting the anchor needs it.
DBusFileRevealer::~DBusFileRevealer() = default;

void DBusFileRevealer::reveal(const std::filesystem::path& file) {
    const std::filesystem::path full = absolutePath(file);
    if (!session_.isConnected()) {
        openFolder(full);
        return;
    }
    auto call = QDBusMessage::createMethodCall(service, path, interface, "ShowItems");
    // The URI percent-encodes whatever the file's name holds; the startup id is left to the
    // file manager.
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(full.string()))
                            .toString(QUrl::FullyEncoded)}
         << QString();
    // The anchor is both the watcher's parent and the connection's context. Destroying the
    // revealer thus deletes the waiting watchers, and the lambda cannot run with a dangling
    // `this`.
    auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(call), anchor_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, anchor_.get(),
                     [this, full](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         QDBusPendingReply<> reply = *answered;
                         if (!reply.isError()) return;
                         logger().info("No file manager showed the file (" +
                                       reply.error().message().toStdString() +
                                       "); opening its folder.");
                         openFolder(full);
                     });
}

void DBusFileRevealer::openFolder(const std::filesystem::path& file) {
    // For "/home/u/x.txt" this opens "/home/u", with no file selected.
    const QString folder = QString::fromStdString(file.parent_path().string());
    if (!start_(QString::fromUtf8(opener), QStringList{folder})) {
        logger().error("Could not start xdg-open to show " + folder.toStdString());
    }
}

}  // namespace tw::platform::qt
