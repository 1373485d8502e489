#include "platform/qt/QtCodeSources.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs/TrustedPath.hpp"
#include "platform/process/CodeEnvironment.hpp"
#include "platform/process/SealedStart.hpp"

namespace tw::platform::qt {

std::string folderOnlyRootChanges(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return folder.string() + " is not an absolute path";
    // Whoever can change a folder above could put another one in its place.
    const auto policy = TrustPolicy::rootOnly(TrustPolicy::Sticky::refused);
    UniqueFd opened(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return folder.lexically_normal().string() + " cannot be looked at";
    if (auto why = untrustedAbove(opened.get(), policy, folder)) return why->sentence(policy);
    return "";
}

namespace {

// Why Qt's plugin folder `folder` is no place to load plugins from, as a sentence to show; empty
// when it is one.
std::string unsafePluginFolder(const std::filesystem::path& folder) {
    const auto why = folderOnlyRootChanges(folder);
    if (why.empty()) return "";
    return "Qt's plugin folder " + folder.string() + " is not one that only root can change (" +
           why + "), so no plugin can be loaded safely.";
}

}  // namespace

std::string pluginFoldersBeside(const std::filesystem::path& executable,
                                const std::filesystem::path& qtPluginFolder) {
    const auto folder = executable.parent_path();
    // What only root can change holds only root's plugins.
    if (folderOnlyRootChanges(folder).empty()) return "";
    // The kinds Qt looks for as the application is made, whether or not this system has any,
    // and every kind this system's Qt has.
    std::vector<std::string> kinds{"platforms",
                                   "platformthemes",
                                   "styles",
                                   "platforminputcontexts",
                                   "xcbglintegrations",
                                   "egldeviceintegrations",
                                   "generic",
                                   "wayland-shell-integration",
                                   "wayland-decoration-client",
                                   "wayland-graphics-integration-client",
                                   "wayland-inputdevice-integration"};
    std::error_code ec;
    for (const auto& kind : std::filesystem::directory_iterator(qtPluginFolder, ec))
        kinds.push_back(kind.path().filename().string());
    if (ec) return "Qt's plugin folder " + qtPluginFolder.string() + " cannot be read.";
    for (const auto& kind : kinds) {
        const auto beside = folder / kind;
        struct stat st {};
        if (::lstat(beside.c_str(), &st) == 0 || errno != ENOENT) {
            return "A folder of Qt plugins, " + beside.string() +
                   ", lies beside this program, where Qt would load plugins from; remove it and "
                   "start Tidewarden again.";
        }
    }
    return "";
}

std::string pinQtPluginFolder(const std::filesystem::path& folder) {
    if (QCoreApplication::instance() == nullptr)
        return "Qt's plugin folder can only be pinned once the Qt application is made.";
    if (auto why = unsafePluginFolder(folder); !why.empty()) return why;
    // Qt's platform plugin and theme were loaded as the application was made: from these folders.
    const QString own = QDir(QString::fromStdString(folder.string())).canonicalPath();
    for (const QString& place : QCoreApplication::libraryPaths()) {
        if (QDir(place).canonicalPath() != own) {
            return "Qt looked for plugins in " + place.toStdString() +
                   " besides its own plugin folder as the application was made.";
        }
    }
    QCoreApplication::setLibraryPaths({QString::fromStdString(folder.string())});
    return "";
}

void dropCodeChoosingArguments(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view word(argv[i]);
        // Qt takes an option with two dashes as it takes it with one.
        if (word.starts_with("--")) word.remove_prefix(1);
        const bool chooses =
            word == "-platformpluginpath" || word == "-platformtheme" || word == "-plugin";
        const bool platform = word == "-platform";
        // Loads Qt's testability plugin, which lets a test driver in; it takes no value.
        if (word == "-testability") continue;
        if (chooses ||
            (platform && (i + 1 >= argc || !process::keptInEnvironment(
                                               std::string("QT_QPA_PLATFORM=") + argv[i + 1])))) {
            ++i;  // and the value that follows
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
}

CodeSourcesOutcome takeCodeOnlyFromSafePlaces(int& argc, char** argv) {
    CodeSourcesOutcome outcome;
    // Returns only in the process that runs without them.
    outcome.complaint = process::keepOnlyNeededEnvironment(argv, process::sealedStart().sealed);
    dropCodeChoosingArguments(argc, argv);
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        outcome.mayRun = false;
        outcome.complaint = "Couldn't find this program's own file: " + ec.message() + ".";
        return outcome;
    }
    // Qt reads the configuration the program carries first and alone: a "qt.conf" beside the
    // executable (or among a bundle's resources) is never read, whenever it is put there. Without
    // the one carried, Qt would read such a file as the application is made, after every check
    // here.
    if (!QFile::exists(QStringLiteral(":/qt/etc/qt.conf"))) {
        outcome.mayRun = false;
        outcome.complaint =
            "This program was built without its own configuration of Qt's folders, so Qt would "
            "take them from a file beside it; it cannot run safely.";
        return outcome;
    }
    // Qt answers from the configuration the program carries, before and after the application is
    // made: the folder it was built with.
    outcome.pluginFolder = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    if (auto why = unsafePluginFolder(outcome.pluginFolder); !why.empty()) {
        outcome.mayRun = false;
        outcome.complaint = why;
        return outcome;
    }
    if (auto why = pluginFoldersBeside(executable, outcome.pluginFolder); !why.empty()) {
        outcome.mayRun = false;
        outcome.complaint = why;
        return outcome;
    }
    // Made, the Qt application adds the executable's own folder to the places it looks for
    // plugins, and looks there for its platform plugin and theme at once. But it replays what was
    // changed before it was made on top of the places it finds then: told first that the
    // executable's folder is among them and then that only Qt's own folder is, it leaves the
    // executable's folder out from the start. The check above only says why something is wrong;
    // what is put beside the executable after it is never looked at.
    const QString own =
        QDir(QString::fromStdString(executable.parent_path().string())).canonicalPath();
    qputenv("QT_PLUGIN_PATH", own.toLocal8Bit());
    (void)QCoreApplication::libraryPaths();
    qunsetenv("QT_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths({QString::fromStdString(outcome.pluginFolder.string())});
    // Qt compiles a regular expression it matches again and again (a counting figure's number
    // pattern, say) into machine code, in a 64 KB block of memory that no file backs and that
    // stays for the rest of the run. Matched as they are, they cost a little more and leave the
    // process's code what the helper admitted.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    return outcome;
}

}  // namespace tw::platform::qt
