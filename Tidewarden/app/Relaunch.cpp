/*
 * Checks the executable of an updated bundle and replaces the running process with it. execute()
 * calls relaunchExecutable, which throws at the first check that fails; a thrown reason and a
 * failed execv both end as a sentence that is logged and returned. A successful execv does not
 * return, so whatever this process must still finish has to come before execute().
 */
#include "Tidewarden/app/Relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Error.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/log/Log.hpp"

namespace tw::app {

namespace fs = std::filesystem;

namespace {

const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "updates");
    return logger;
}

// Compares the text of the paths only, so both must be canonical already. For the folder /a/T.app,
// /a/T.app/Contents/x gives "Contents/x" and passes, while /a/sh gives "../sh" and fails.
bool isInside(const fs::path& path, const fs::path& folder) {
    auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

}  // namespace

fs::path relaunchExecutable(const fs::path& bundle) {
    const std::string where = " in the updated application at " + bundle.string();
    auto name = platform::Bundle(bundle).infoString("CFBundleExecutable");
    if (!name || name->empty()) {
        throw Error("There is no executable named" + where + ".");
    }
    // A slash or a dot name could lead out of the MacOS folder, and a NUL would cut the path short
    // in the C calls below.
    if (*name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\0') != std::string::npos) {
        throw Error("The executable name \"" + *name + "\"" + where + " is not a file name.");
    }
    const fs::path executable = bundle / "Contents" / "MacOS" / *name;
    std::error_code error;
    const fs::path resolved = fs::canonical(executable, error);
    if (error) {
        throw Error("The executable " + executable.string() +
                    " cannot be found: " + error.message() + ".");
    }
    // The bundle is resolved too, since a bundle reached through a link would otherwise not match
    // the resolved executable.
    const fs::path home = fs::canonical(bundle, error);
    if (error || !isInside(resolved, home)) {
        throw Error("The executable " + executable.string() + " leads out of its application.");
    }
    // A folder can pass the X_OK test as well, hence the check for a regular file.
    if (!fs::is_regular_file(resolved, error) || ::access(resolved.c_str(), X_OK) != 0) {
        throw Error("The executable " + executable.string() + " is not an executable file.");
    }
    return resolved;
}

std::optional<std::string> Relaunch::execute() const {
    if (!bundle_) return std::nullopt;
    std::string sentence;
    try {
        const fs::path executable = relaunchExecutable(*bundle_);
        logger().notice("Starting the updated application.");
        const std::string program = executable.string();
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        // Reached only when execv failed, with its reason in errno.
        sentence =
            "The updated application could not be started: " + std::string(std::strerror(errno)) +
            ".";
    } catch (const std::exception& failure) {
        sentence = std::string("The updated application could not be started. ") + failure.what();
    }
    logger().error(sentence);
    return sentence;
}

}  // namespace tw::app
