#include "platform/process/CodeEnvironment.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace tw::platform::process {

namespace {

constexpr std::string_view kKept[] = {
    // The display and the desktop session.
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_TYPE",
    "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION",
    // The buses.
    "DBUS_SESSION_BUS_ADDRESS",
    "DBUS_SYSTEM_BUS_ADDRESS",
    // Who and where: home, runtime, configuration and data folders, and the programs the
    // desktop's settings are opened with (run as processes of their own).
    "HOME",
    "USER",
    "LOGNAME",
    "PATH",
    "XDG_RUNTIME_DIR",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_CACHE_HOME",
    "XDG_STATE_HOME",
    "XDG_CONFIG_DIRS",
    "XDG_DATA_DIRS",
    // The locale and the time zone.
    "LANG",
    "LANGUAGE",
    "TZ",
    // Which of Qt's own platform plugins (the value is judged below).
    "QT_QPA_PLATFORM",
    // How a person types and how large things are drawn. The input method names one of Qt's
    // own input-context plugins, found only in Qt's pinned folder; the rest are names and
    // numbers that load nothing.
    "QT_IM_MODULE",
    "XMODIFIERS",
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_ENABLE_HIGHDPI_SCALING",
    "QT_FONT_DPI",
};

// Variables of these families are kept whole: the locale's categories, and the simulated Mac's
// own (where its disk is, its launcher's pace).
constexpr std::string_view kKeptFamilies[] = {"LC_", "TIDEWARDEN_"};

// The platform plugins the application is made for. Others (an EGL one, say) bring in graphics
// drivers that read files of the user's naming.
constexpr std::string_view kPlatforms[] = {"xcb", "wayland", "offscreen"};

// Set on the second start: a process that still finds loader variables then does not start a
// third time.
constexpr const char* kRestarted = "TIDEWARDEN_RESTARTED_WITHOUT_CODE_VARIABLES";

std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

bool keptInEnvironment(std::string_view entry) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = entry.substr(0, equals);
    const std::string_view value = entry.substr(equals + 1);
    for (auto family : kKeptFamilies) {
        if (name.starts_with(family) && name.size() > family.size()) return true;
    }
    for (auto kept : kKept) {
        if (name != kept) continue;
        if (name != "QT_QPA_PLATFORM") return true;
        for (auto platform : kPlatforms) {
            if (value == platform) return true;
        }
        return false;
    }
    return false;
}

std::string keepOnlyNeededEnvironment(char** argv, bool sealed) {
    const bool restarted = std::getenv(kRestarted) != nullptr;
    std::vector<std::string> loaders;
    std::vector<std::string> kept;
    for (auto entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (nameOf(text).starts_with("LD_")) loaders.emplace_back(nameOf(text));
        if (keptInEnvironment(text) && nameOf(text) != kRestarted) kept.emplace_back(text);
    }
    std::string complaint;
    if (!sealed && !loaders.empty()) {
        if (restarted) {
            complaint = "Started again without " + listed(loaders) +
                        ", this program found them set once more; running without them, but what "
                        "was loaded through them at start stays loaded, and the helper will "
                        "refuse this process.";
        } else {
            std::vector<std::string> again = kept;
            again.emplace_back(std::string(kRestarted) + "=1");
            std::vector<char*> environment;
            for (auto& entry : again) environment.push_back(entry.data());
            environment.push_back(nullptr);
            // The very file this process runs, even if its path now names another one.
            ::execve("/proc/self/exe", argv, environment.data());
            complaint = "Couldn't start this program again without " + listed(loaders) + " (" +
                        std::strerror(errno) +
                        "); running without them, but what was loaded through them at start "
                        "stays loaded.";
        }
    }
    // What the process was started with stays in its memory, where /proc/<pid>/environ shows it
    // to others: what it drops is wiped there too, so that nothing reads it from there.
    for (auto entry = environ; entry && *entry; ++entry) {
        if (!keptInEnvironment(*entry)) std::memset(*entry, 0, std::strlen(*entry));
    }
    // Nothing else runs yet: the environment is replaced as a whole.
    ::clearenv();
    for (const auto& entry : kept) {
        const auto equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
    return complaint;
}

}  // namespace tw::platform::process
