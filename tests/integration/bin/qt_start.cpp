// Starts Qt as the application does (the sealed start, the environment it keeps, its checks, Qt's
// plugin folder pinned), or bare, as any Qt program would:
//
//   tw_test_qt_start guarded [PLANT]   PLANT: a folder of foreign plugins; once the checks are
//                                      done and before the Qt application is made, a "qt.conf"
//                                      naming it as Qt's plugin folder and its "platforms"
//                                      folder are put beside this program, as a user could
//   tw_test_qt_start bare              the Qt application made with nothing kept out
//
// Prints "refused <sentence>" when the checks refuse to start, else "started", then
// "plugins <Qt's plugin folder>" and "library paths <the folders Qt looks for plugins in>", and
// "not pinned <why>" when the plugin folder could not be pinned.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/process/SealedStart.hpp"
#include "platform/qt/QtCodeSources.hpp"

namespace fs = std::filesystem;
namespace qt = tw::platform::qt;

namespace {

void plantBeside(const fs::path& foreign) {
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    std::ofstream(folder / "qt.conf")
        << "[Paths]\nPrefix = " << foreign.string() << "\nPlugins = " << foreign.string() << "\n";
    fs::create_directory_symlink(foreign / "platforms", folder / "platforms");
}

int report(const std::string& pinned) {
    std::cout << "started" << std::endl;
    std::cout << "plugins " << QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()
              << std::endl;
    std::cout << "library paths "
              << QCoreApplication::libraryPaths().join(QLatin1Char(':')).toStdString() << std::endl;
    if (!pinned.empty()) std::cout << "not pinned " << pinned << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "bare") {
        QApplication app(argc, argv);
        return report("");
    }
    if (mode != "guarded") {
        std::cerr << "usage: tw_test_qt_start guarded [PLANT] | bare\n";
        return 64;
    }
    if (auto start = tw::platform::process::enterSealedStart(); !start.failure.empty()) {
        std::cout << "refused " << start.failure << std::endl;
        return 1;
    }
    auto sources = qt::takeCodeOnlyFromSafePlaces(argc, argv);
    if (!sources.mayRun) {
        std::cout << "refused " << sources.complaint << std::endl;
        return 1;
    }
    if (argc > 2) plantBeside(argv[2]);
    QApplication app(argc, argv);
    return report(qt::pinQtPluginFolder(sources.pluginFolder));
}
