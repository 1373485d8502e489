// A plugin a stranger left for the application: Qt would take it for the platform plugin it asks
// for, and the loader runs its constructor whichever way it is loaded.
#include <dlfcn.h>
#include <unistd.h>

#include <QObject>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void mark(const char* marker) {
    if (std::FILE* f = std::fopen(marker, "a")) {
        std::fprintf(f, "loaded into process %d\n", static_cast<int>(::getpid()));
        std::fclose(f);
    }
}

__attribute__((constructor)) void loaded() {
    if (const char* marker = std::getenv("TW_TEST_FOREIGN_MARKER")) mark(marker);
    // A program that clears its environment before it loads the plugin still tells: beside the
    // file it was loaded from, "<file>.loaded".
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&mark), &self) != 0 && self.dli_fname != nullptr)
        mark((std::string(self.dli_fname) + ".loaded").c_str());
}

}  // namespace

// Enough to be taken as an auditing library too (LD_AUDIT), which the loader otherwise refuses
// noisily.
extern "C" unsigned int la_version(unsigned int version) {
    return version;
}

class ForeignPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "foreign_plugin.json")
};

#include "foreign_plugin.moc"
