#include "platform/process/CodeEnvironment.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tw::platform::process {

namespace {

// Besides the loader's LD_ variables.
constexpr std::string_view kCodeLoadingVariables[] = {
    // Qt: plugin and import folders, and a library to load for Vulkan. (Variables that name a
    // plugin, such as QT_QPA_PLATFORM, stay: the plugin comes from Qt's own folder.)
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QML2_IMPORT_PATH",
    "QML_IMPORT_PATH",
    "QT_VULKAN_LIB",
    // GLib, GIO and GTK, which the desktop's platform theme brings in.
    "GIO_MODULE_DIR",
    "GIO_EXTRA_MODULES",
    "GTK_PATH",
    "GTK_MODULES",
    "GTK2_MODULES",
    "GTK3_MODULES",
    "GTK_IM_MODULE_FILE",
    "GTK_EXE_PREFIX",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    // The C library's character set converters.
    "GCONV_PATH",
    // OpenSSL: a configuration can load engines and providers, and these name their folders.
    "OPENSSL_CONF",
    "OPENSSL_ENGINES",
    "OPENSSL_MODULES",
    // Graphics drivers and their vendor libraries.
    "LIBGL_DRIVERS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "VK_ICD_FILENAMES",
    "VK_DRIVER_FILES",
    "VK_ADD_DRIVER_FILES",
    "VK_LAYER_PATH",
    "VK_ADD_LAYER_PATH",
    "GBM_BACKENDS_PATH",
    "LIBVA_DRIVERS_PATH",
    "VDPAU_DRIVER_PATH",
    // The network library's proxy modules and Kerberos plugins.
    "PX_MODULE_PATH",
    "KRB5_CONFIG",
    "GSS_MECH_CONFIG",
};

// Set on the second start: a process that still finds such variables then does not start a third
// time.
constexpr const char* kRestarted = "TIDEWARDEN_RESTARTED_WITHOUT_CODE_VARIABLES";

std::string_view nameOf(const char* entry) {
    std::string_view text(entry);
    return text.substr(0, text.find('='));
}

void removeFromThisProcess(const std::vector<std::string>& names) {
    for (const auto& name : names) ::unsetenv(name.c_str());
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

bool loadsCode(std::string_view name) {
    if (name.starts_with("LD_")) return true;
    for (auto variable : kCodeLoadingVariables) {
        if (name == variable) return true;
    }
    return false;
}

std::vector<std::string> codeLoadingVariablesIn(const char* const* environment) {
    std::vector<std::string> names;
    for (auto entry = environment; entry && *entry; ++entry) {
        auto name = nameOf(*entry);
        if (loadsCode(name)) names.emplace_back(name);
    }
    return names;
}

std::string restartWithoutCodeLoadingVariables(char** argv) {
    const bool restarted = std::getenv(kRestarted) != nullptr;
    if (restarted) ::unsetenv(kRestarted);
    auto found = codeLoadingVariablesIn(environ);
    if (found.empty()) return "";
    if (restarted) {
        removeFromThisProcess(found);
        return "Started again without " + listed(found) +
               ", this program found them set once more; running without them, but what was "
               "loaded through them at start stays loaded, and the helper will refuse this "
               "process.";
    }
    std::vector<std::string> kept;
    for (auto entry = environ; entry && *entry; ++entry) {
        if (!loadsCode(nameOf(*entry))) kept.emplace_back(*entry);
    }
    kept.emplace_back(std::string(kRestarted) + "=1");
    std::vector<char*> environment;
    for (auto& entry : kept) environment.push_back(entry.data());
    environment.push_back(nullptr);
    // The very file this process runs, even if its path now names another one.
    ::execve("/proc/self/exe", argv, environment.data());
    const int error = errno;
    removeFromThisProcess(found);
    return "Couldn't start this program again without " + listed(found) + " (" +
           std::strerror(error) +
           "); running without them, but what was loaded through them at start stays loaded.";
}

}  // namespace tw::platform::process
