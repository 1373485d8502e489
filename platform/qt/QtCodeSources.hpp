#pragma once

// Where a Qt program that talks to the root helper takes its code from. The helper admits a
// process only while it runs no code but its own executable and libraries that only root can
// change, and checks it again whenever its code changes; so such a program starts without the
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

// Points Qt at its own plugin folder alone; call before the Qt application is made. Returns why
// it cannot (the folder is not one that only root can change), or empty.
std::string pinQtPluginFolder();

// Takes out the arguments that would make Qt load its platform plugin from another folder
// ("-platformpluginpath FOLDER", also with two dashes), so that Qt never sees them.
void dropPluginFolderArguments(int& argc, char** argv);

// All of it, first thing in main(), before the Qt application is made: starts the program again
// without code-loading variables when it has any (process::restartWithoutCodeLoadingVariables),
// drops the plugin folder arguments, pins the plugin folder, and turns off the compiling of
// regular expressions into machine code (Qt would do it in memory that no file backs, which the
// helper refuses). Returns a sentence to show when something is not as it should be, and
// whether the program may go on: it may not when Qt's plugin folder is not safe.
struct CodeSourcesOutcome {
    bool mayRun = true;
    std::string complaint;
};
CodeSourcesOutcome takeCodeOnlyFromSafePlaces(int& argc, char** argv);

}  // namespace tw::platform::qt
