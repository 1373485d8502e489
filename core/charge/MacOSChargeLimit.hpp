#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/charge/MacOSLimitSetting.hpp"
#include "platform/Error.hpp"
#include "platform/log/Log.hpp"

namespace tw::platform::objc {
class ObjectRuntime;
}
namespace tw::platform::cf {
class PreferencesService;
}
namespace tw::platform::notify {
class NotifyCenter;
}
namespace tw::platform::process {
class ProcessRunner;
}

namespace tw::core {

// A failure of macOS's charge limit; what() is the sentence.
class MacOSLimitError : public tw::Error {
  public:
    using tw::Error::Error;
    const char* description() const { return what(); }
};

// Reading or writing the originals file failed; what() names the file and the system's reason.
class MacOSLimitFileError : public tw::Error {
  public:
    using tw::Error::Error;
};

// The platform services the charge limit works through. Defaults are the simulated Mac's; the
// pointers are not owned and must outlive the object.
struct MacOSChargeLimitServices {
    platform::objc::ObjectRuntime* runtime = nullptr;
    platform::cf::PreferencesService* preferences = nullptr;
    platform::notify::NotifyCenter* notifications = nullptr;
    platform::process::ProcessRunner* processes = nullptr;
    std::function<bool()> runsAsRoot;
    std::function<void(std::chrono::milliseconds)> sleep;

    static MacOSChargeLimitServices system();
};

// Reads macOS's own charge limit through its private smart-charge client, changes it through
// the root-only preferences and their change notification, waits until the power-management
// tool shows the change, and keeps the user's own setting in an originals file so it can be
// put back. Runs in the helper, on its service queue; every operation may block for seconds.
class MacOSChargeLimit {
  public:
    struct Reading {
        bool enabled = false;
        int limit = 0;
        bool operator==(const Reading&) const = default;
    };

    explicit MacOSChargeLimit(
        std::filesystem::path originalsFile,
        MacOSChargeLimitServices services = MacOSChargeLimitServices::system());

    Reading read();
    void set(const MacOSLimitSetting& setting);
    void restore();

    // The limits macOS has registered, from the power-management tool; none when it cannot run.
    static std::optional<std::vector<int>> readBattlimit(platform::process::ProcessRunner& runner);
    static std::optional<std::vector<int>> readBattlimit();
    static std::vector<int> parseBattlimit(std::string_view text);

    const std::filesystem::path& originalsFile() const { return originalsFile_; }

    // How many times, and how far apart, registration is checked after a change.
    static constexpr int kRegistrationAttempts = 20;
    static constexpr std::chrono::milliseconds kRegistrationInterval{100};
    static constexpr std::chrono::milliseconds kBattlimitTimeout{5000};

  private:
    class Client;

    Client makeClient();
    bool isEnabled(Client& client);
    int currentLimit(Client& client);
    void toggle(Client& client, std::string_view selector);
    void turnOff(Client& client);
    void writePreferences(int featureState, int limit);
    void saveOriginals(Client& client);
    void waitUntilRegistered(const MacOSLimitSetting& setting);

    std::filesystem::path originalsFile_;
    MacOSChargeLimitServices services_;
    platform::log::Logger log_;
};

}  // namespace tw::core
