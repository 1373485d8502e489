#pragma once

// Where a Qt program that talks to the root helper takes its code from. The helper admits a
// process only while it runs no code but its own executable and libraries that only root can
// change, and checks it again at every message; so such a program starts without the
// variables that point the loader, Qt or its libraries at other code, takes Qt's plugins (the
// platform plugin at start, image formats, icon engines and TLS backends whenever they are first
// needed) from Qt's own plugin folder of this system alone, and only when only root can change
// that folder and every folder above it, and makes no machine code of its own at run time.

#include <filesystem>
#include <string>

namespace tw::platform::qt {

// Why `folder` is not a folder that only root can change (empty when it is): it, or a folder
// above it, is missing, not a folder, not root's, or writable by its group or by others.
std::string folderOnlyRootChanges(const std::filesystem::path& folder);

// Why Qt must not be started by the program whose file is `executable` (empty when it may): as
// it is made, the Qt application looks for its platform, platform theme and style plugins (and
// on a desktop its input method and GL plugins) in the executable's own folder as well as in its
// own, before anything can take that folder out again. So where the executable's folder is not
// one that only root can change, it must not hold a folder named like one of Qt's own plugin
// folders (the subfolders of `qtPluginFolder`).
std::string pluginFoldersBeside(const std::filesystem::path& executable,
                                const std::filesystem::path& qtPluginFolder);

// Points Qt at `folder` (Qt's own plugin folder, CodeSourcesOutcome::pluginFolder) alone. Call
// right after the Qt application is made. Returns why it cannot (no Qt application yet, the
// folder is not one that only root can change, or Qt looked for plugins elsewhere as well as the
// application was made), or empty.
std::string pinQtPluginFolder(const std::filesystem::path& folder);

// Takes out the arguments that would make Qt load other code than the environment may name
// (process::keptInEnvironment), each with its value and also with two dashes: the platform plugin
// from another folder ("-platformpluginpath FOLDER"), a platform plugin the application is not
// made for ("-platform NAME", kept for the platforms QT_QPA_PLATFORM may name), a platform theme
// ("-platformtheme NAME"), the generic plugins ("-plugin NAME") and the testability plugin
// ("-testability", which takes no value). Qt never sees them.
void dropCodeChoosingArguments(int& argc, char** argv);

// All of it but the pinning, first thing in main() after the sealed start
// (process::enterSealedStart), before the Qt application is made: keeps only the environment the
// program needs, starting it again without loader variables when its start was not sealed and
// it has any (process::keepOnlyNeededEnvironment), drops the arguments that choose code, checks
// that Qt takes its folders from the configuration the program carries (so that Qt reads no
// "qt.conf" beside the executable, whatever one says: one lying there is harmless and is let be),
// refuses plugin folders beside the executable, finds Qt's own plugin folder,
// makes it the only place Qt looks for plugins as the application is made (whatever is put beside
// the executable after the check, Qt does not look there), and turns off the compiling of
// regular expressions into machine code (Qt would do it in memory that no file backs, which the
// helper refuses). Returns a sentence to show when something is not as it should be, and whether
// the program may go on: it may not when a plugin folder lies beside it, the program carries no
// configuration of Qt's folders, or Qt's plugin folder is not safe. Once the
// Qt application is made, the caller pins `pluginFolder` (pinQtPluginFolder).
struct CodeSourcesOutcome {
    bool mayRun = true;
    std::string complaint;
    std::filesystem::path pluginFolder;
};
CodeSourcesOutcome takeCodeOnlyFromSafePlaces(int& argc, char** argv);

}  // namespace tw::platform::qt
