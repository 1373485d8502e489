/*
 * Finds an application bundle on disk and answers lookups from its information list. The
 * constructor does the only read of that list, so later edits on disk go unseen, and infoString,
 * on which executablePath rests, searches the parsed copy.
 */
#include "platform/bundle/Bundle.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/fs/MacPaths.hpp"

namespace tw::platform {

namespace fs = std::filesystem;

Bundle Bundle::main() {
    std::error_code error;
    // The kernel's link names the running binary whatever the working directory is; only if it
    // can't be read does the current directory stand in.
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return Bundle(fs::current_path());
    fs::path folder = executable.parent_path();
    // For "/x/A.app/Contents/MacOS/a" the folder is "/x/A.app/Contents/MacOS", and two parents up
    // gives "/x/A.app".
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        return Bundle(folder.parent_path().parent_path());
    }
    return Bundle(folder);
}

Bundle::Bundle(fs::path location) : location_(std::move(location)) {
    std::ifstream in(location_ / "Contents" / "Info.plist", std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    try {
        auto root = plist::parseXml(text.str());
        // A root that is not a dictionary leaves info_ unset, just like a missing file.
        if (const auto* dict = root.dict()) info_ = *dict;
    } catch (const std::exception&) {
        // An unreadable list counts as none, as the system's bundle loader treats it.
    }
}

std::optional<std::string> Bundle::macLocation() const {
    if (!macRoot()) return std::nullopt;
    return toMacPath(location_);
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    if (!info_) return std::nullopt;
    const auto* value = plist::find(*info_, key);
    if (value == nullptr || value->string() == nullptr) return std::nullopt;
    return *value->string();
}

std::optional<fs::path> Bundle::executablePath() const {
    auto name = infoString("CFBundleExecutable");
    if (!name) return std::nullopt;
    return location_ / "Contents" / "MacOS" / *name;
}

}  // namespace tw::platform
