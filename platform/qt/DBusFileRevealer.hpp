#pragma once

// Shows a file in the desktop's file manager: the freedesktop file-manager interface
// ("org.freedesktop.FileManager1", ShowItems) on the session bus selects it in a window. Where no
// file manager answers there (no session bus, no such service, or an error), the folder that
// holds the file is opened with xdg-open instead, started on its own without a shell.

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/desktop/FileRevealer.hpp"

class QObject;

namespace tw::platform::qt {

class DBusFileRevealer final : public desktop::FileRevealer {
  public:
    static constexpr const char* service = "org.freedesktop.FileManager1";
    static constexpr const char* path = "/org/freedesktop/FileManager1";
    static constexpr const char* interface = "org.freedesktop.FileManager1";
    static constexpr const char* opener = "xdg-open";

    // Starts a program with its arguments as a process of its own that outlives the caller;
    // false when it could not be started. The default is QProcess::startDetached.
    using StartDetached = std::function<bool(const QString& program, const QStringList& arguments)>;

    explicit DBusFileRevealer(QDBusConnection session = QDBusConnection::sessionBus(),
                              StartDetached start = {});
    ~DBusFileRevealer() override;
    DBusFileRevealer(const DBusFileRevealer&) = delete;
    DBusFileRevealer& operator=(const DBusFileRevealer&) = delete;

    // Returns at once; the bus is answered, and the fallback started, as the event loop runs.
    void reveal(const std::filesystem::path& file) override;

  private:
    void openFolder(const std::filesystem::path& file);

    QDBusConnection session_;
    StartDetached start_;
    std::unique_ptr<QObject> anchor_;  // parent of the calls still waiting for an answer
};

}  // namespace tw::platform::qt
