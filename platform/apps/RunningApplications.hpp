#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/proc/ProcessTable.hpp"

namespace tw::platform::apps {

// How an application takes part in the desktop: `regular` applications have windows and a
// place in the application switcher, `accessory` ones may show windows but stay out of the
// way, `prohibited` ones are background-only and show nothing of their own.
enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApplication {
    std::int32_t pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    // The application's icon as its desktop entry names it: an icon theme name or an absolute
    // file path; none when the entry names no icon.
    std::optional<std::string> icon{};

    bool operator==(const RunningApplication&) const = default;
};

// The desktop's running applications, asked by process id or listed all at once.
class RunningApplications {
  public:
    virtual ~RunningApplications() = default;
    // The application the process belongs to; none for a plain process. May be called from any
    // thread.
    virtual std::optional<RunningApplication> applicationWithProcessIdentifier(
        std::int32_t pid) const = 0;
    // Every running application, whatever its activation policy, in process-id order. May be
    // called from any thread.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
};

// One application entry of the desktop (a ".desktop" file of type Application).
struct DesktopEntry {
    std::string id;    // the desktop file id: "org.gnome.Terminal" for org.gnome.Terminal.desktop
    std::string name;  // the localized name, else the plain Name
    std::optional<std::string> program;  // file name of the program Exec (or TryExec) starts
    bool noDisplay = false;
    bool terminal = false;
    std::optional<std::string> icon{};  // the Icon key: a theme icon name or an absolute path

    bool operator==(const DesktopEntry&) const = default;
};

// Parses the "[Desktop Entry]" group of a desktop file's text. None unless it is a visible
// (not Hidden) entry of type Application with a name. `languages` are the message languages in
// order of preference ("de_CH", "de"), used for localized names.
std::optional<DesktopEntry> parseDesktopEntry(const std::string& id, const std::string& text,
                                              const std::vector<std::string>& languages);

// The message languages of the environment (LC_ALL, LC_MESSAGES, LANG), most specific first.
std::vector<std::string> environmentLanguages();

// The applications directories in precedence order: $XDG_DATA_HOME (or ~/.local/share), then
// each of $XDG_DATA_DIRS (or /usr/local/share:/usr/share), each followed by "/applications".
std::vector<std::string> applicationDirectories();

// Linux desktop applications by process. A process belongs to an application when
//  1. its control group names an application unit, as desktops start them
//     ("app-gnome-org.gnome.Terminal-1234.scope", "app-org.kde.konsole@12.service",
//     "app-org.gnome.Terminal.slice"), whose application id is a known desktop file id; or
//  2. the file name of its executable (or of its first command-line word) is the program a
//     desktop entry starts. Interpreters and launchers ("sh", "python3", "flatpak", ...) never
//     identify an application this way.
// The bundle identifier is the desktop file id, the name the entry's (localized) name. An entry
// marked NoDisplay counts as an accessory application; one that runs in a terminal has no window
// of its own and counts as background-only.
// An application here is usually a tree of processes (a browser and its content processes) where
// the Mac has one process per application, so the list of running applications names only the
// process at the top of each tree: one whose parent does not belong to the same application.
//
// The processes come from a process table, which reads a process's files once; what a process
// belongs to is worked out once per process too, and again only when the desktop entries change.
class DesktopRunningApplications final : public RunningApplications {
  public:
    // Over a process table of its own.
    DesktopRunningApplications(std::string procRoot = "/proc",
                               std::vector<std::string> directories = applicationDirectories(),
                               std::vector<std::string> languages = environmentLanguages());
    // Over a process table shared with others who look at the same processes.
    DesktopRunningApplications(std::shared_ptr<proc::ProcessTable> processes,
                               std::vector<std::string> directories = applicationDirectories(),
                               std::vector<std::string> languages = environmentLanguages());

    std::optional<RunningApplication> applicationWithProcessIdentifier(
        std::int32_t pid) const override;
    std::vector<RunningApplication> runningApplications() const override;
    // The same from a look the caller already took at this object's process table, so that one
    // look serves it and whatever else the caller reads from that look.
    std::vector<RunningApplication> runningApplications(
        const std::vector<proc::ProcessTable::Listed>& listed) const;
    const std::shared_ptr<proc::ProcessTable>& processTable() const { return processes_; }

  private:
    struct Index {
        std::map<std::string, DesktopEntry> byId;
        std::map<std::string, std::string> idByProgram;
        std::vector<long long> stamps;  // modification times of the directories when indexed
        std::uint64_t generation = 0;   // counts the indexings
    };
    // What one process was found to belong to, against one indexing of the entries.
    struct Resolution {
        std::shared_ptr<const proc::ProcessRecord> record;
        std::uint64_t generation = 0;
        std::optional<RunningApplication> application;
    };

    const Index& index() const;  // call with mutex_ held
    // Call with mutex_ held: the application of a process, worked out anew only for a process
    // (or an indexing) not met before.
    const std::optional<RunningApplication>& applicationOf(
        const Index& index, const std::shared_ptr<const proc::ProcessRecord>& record,
        std::unordered_map<std::int32_t, Resolution>& into) const;

    std::shared_ptr<proc::ProcessTable> processes_;
    std::vector<std::string> directories_;
    std::vector<std::string> languages_;
    mutable std::mutex mutex_;
    mutable std::optional<Index> index_;
    mutable std::unordered_map<std::int32_t, Resolution> resolutions_;
};

RunningApplications& systemRunningApplications();
// The same object, as the desktop's own kind: over the machine's shared process table.
DesktopRunningApplications& systemDesktopApplications();

}  // namespace tw::platform::apps
