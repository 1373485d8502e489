#include "platform/qt/QtCodeSources.hpp"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <cstring>

#include "platform/process/CodeEnvironment.hpp"

namespace tw::platform::qt {

std::string folderOnlyRootChanges(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return folder.string() + " is not an absolute path";
    // Whoever can change a folder above could put another one in its place.
    for (auto path = folder.lexically_normal();; path = path.parent_path()) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return path.string() + " cannot be looked at";
        if (!S_ISDIR(st.st_mode)) return path.string() + " is not a folder";
        if (st.st_uid != 0) return path.string() + " belongs to user " + std::to_string(st.st_uid);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return path.string() + " can be changed by users other than root";
        if (path == path.parent_path()) return "";
    }
}

std::string pinQtPluginFolder() {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const std::filesystem::path folder = plugins.toStdString();
    if (auto why = folderOnlyRootChanges(folder); !why.empty()) {
        return "Qt's plugin folder " + folder.string() + " is not one that only root can change (" +
               why + "), so no plugin can be loaded safely.";
    }
    QCoreApplication::setLibraryPaths({plugins});
    return "";
}

void dropPluginFolderArguments(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platformpluginpath") == 0 ||
            std::strcmp(argv[i], "--platformpluginpath") == 0) {
            ++i;  // and the folder that follows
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
    outcome.complaint = process::restartWithoutCodeLoadingVariables(argv);
    dropPluginFolderArguments(argc, argv);
    if (auto why = pinQtPluginFolder(); !why.empty()) {
        outcome.mayRun = false;
        outcome.complaint = why;
        return outcome;
    }
    // Qt compiles a regular expression it matches again and again (a counting figure's number
    // pattern, say) into machine code, in a 64 KB block of memory that no file backs and that
    // stays for the rest of the run. Matched as they are, they cost a little more and leave the
    // process's code what the helper admitted.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    return outcome;
}

}  // namespace tw::platform::qt
