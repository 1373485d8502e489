#include "helper/FlagFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "helper/HelperFailure.hpp"
#include "platform/fs/MacPaths.hpp"

namespace tw::helper {

namespace {

// The path as the Mac shows it, for sentences.
std::string shown(const std::filesystem::path& hostPath) {
    return platform::toMacPath(hostPath).value_or(hostPath.string());
}

[[noreturn]] void fail(std::string_view what, const std::filesystem::path& path, int error) {
    throw HelperFailure("Couldn't " + std::string(what) + " " + shown(path) + " (" +
                        std::strerror(error) + ")");
}

}  // namespace

void setFlagFile(const std::filesystem::path& file, bool on) {
    if (!on) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail("remove", file, errno);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) fail("create the folder", file.parent_path(), ec.value());
    // An existing file (or link) is left alone; a marker that a link points somewhere else is
    // never written through.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        int error = errno;
        struct stat st {};
        if (error == ELOOP && ::lstat(file.c_str(), &st) == 0) return;
        fail("create", file, error);
    }
    ::close(fd);
}

}  // namespace tw::helper
