#include "platform/desktop/SettingsOpener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tw::platform::desktop {

namespace {

const std::vector<SettingsProgram>& table(SettingsPane pane) {
    static const std::vector<SettingsProgram> notifications = {
        {"gnome-control-center", {"notifications"}, {"GNOME", "Unity", "ubuntu"}},
        {"systemsettings", {"kcm_notifications"}, {"KDE"}},
        {"xfce4-notifyd-config", {}, {"XFCE"}},
        {"cinnamon-settings", {"notifications"}, {"X-Cinnamon", "Cinnamon"}},
        {"budgie-control-center", {"notifications"}, {"Budgie"}},
        {"mate-notification-properties", {}, {"MATE"}},
    };
    static const std::vector<SettingsProgram> power = {
        {"gnome-control-center", {"power"}, {"GNOME", "Unity", "ubuntu"}},
        {"systemsettings", {"kcm_powerdevilprofilesconfig"}, {"KDE"}},
        {"xfce4-power-manager-settings", {}, {"XFCE"}},
        {"cinnamon-settings", {"power"}, {"X-Cinnamon", "Cinnamon"}},
        {"budgie-control-center", {"power"}, {"Budgie"}},
        {"mate-power-preferences", {}, {"MATE"}},
    };
    return pane == SettingsPane::notifications ? notifications : power;
}

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const auto colon = text.find(':');
        auto part = text.substr(0, colon);
        if (!part.empty()) parts.push_back(part);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return parts;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::vector<SettingsProgram> settingsPrograms(SettingsPane pane, std::string_view currentDesktop) {
    std::vector<SettingsProgram> rest = table(pane);
    std::vector<SettingsProgram> ordered;
    for (std::string_view desktop : split(currentDesktop)) {
        for (auto it = rest.begin(); it != rest.end();) {
            const bool belongs = std::any_of(it->desktops.begin(), it->desktops.end(),
                                             [&](const auto& d) { return sameName(d, desktop); });
            if (belongs) {
                ordered.push_back(std::move(*it));
                it = rest.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& program : rest) ordered.push_back(std::move(program));
    return ordered;
}

std::optional<std::string> findInPath(std::string_view name, std::string_view path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (std::string_view dir : split(path)) {
        // Only absolute entries: an empty or relative one would run whatever lies in the
        // current folder under a settings program's name.
        if (dir.front() != '/') continue;
        std::string candidate(dir);
        candidate += '/';
        candidate += name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool startDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The settings program outlives us; it must not hold our sockets or files open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    // Its own session, so closing the application does not take it along, and the ordinary
    // signal mask and dispositions whatever ours are.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<std::string> storage;
    storage.push_back(executable);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return false;
    // Nobody waits for the program, but its exit must still be collected, or it would stay a
    // zombie for as long as the application runs.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

DesktopSettingsOpener::DesktopSettingsOpener(std::string path, std::string currentDesktop,
                                             Start start)
    : path_(std::move(path)),
      currentDesktop_(std::move(currentDesktop)),
      start_(std::move(start)) {}

DesktopSettingsOpener::DesktopSettingsOpener()
    : DesktopSettingsOpener(environment("PATH"), environment("XDG_CURRENT_DESKTOP")) {}

bool DesktopSettingsOpener::open(SettingsPane pane) {
    for (const auto& program : settingsPrograms(pane, currentDesktop_)) {
        auto executable = findInPath(program.name, path_);
        if (executable && start_(*executable, program.arguments)) return true;
    }
    return false;
}

SettingsOpener& desktopSettingsOpener() {
    static DesktopSettingsOpener opener;
    return opener;
}

}  // namespace tw::platform::desktop
