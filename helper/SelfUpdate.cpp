#include "helper/SelfUpdate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/HelperFailure.hpp"
#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/security/Requirement.hpp"
#include "platform/security/StaticCode.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperFiles.hpp"

namespace tw::helper::SelfUpdate {

namespace HC = shared::HelperConstants;
namespace security = platform::security;

namespace {

constexpr std::string_view kNotReadable = "The new helper isn't a readable file";

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and tells whether everything written reached the file.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool writeAll(int fd, const std::vector<char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The staged copy belongs to root: read and execute for its owner only until it is checked.
void stage(const std::filesystem::path& staging, const std::vector<char>& contents) {
    FileDescriptor fd(
        ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500));
    bool staged = fd.valid() && writeAll(fd.get(), contents) && ::fchmod(fd.get(), 0500) == 0 &&
                  // The wheel group only where we can give it; the simulated Mac's root user may
                  // be an ordinary user of this machine.
                  ::fchown(fd.get(), platform::macRootUid(),
                           ::geteuid() == 0 ? gid_t(0) : static_cast<gid_t>(-1)) == 0 &&
                  fd.close();
    if (!staged) throw HelperFailure("Couldn't stage the new helper");
}

}  // namespace

std::optional<std::string> signedTeamOfThisProcess() {
    try {
        auto info = security::Code::self().staticCode().signingInformation(
            security::flags::signingInformation);
        if (info.teamIdentifier && !info.teamIdentifier->empty()) return info.teamIdentifier;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<char> readNewHelper(const std::string& path) {
    if (path.empty() || path.front() != '/') throw HelperFailure(std::string(kNotReadable));
    // Opened inside the Mac's disk (a link on the way cannot lead out of it), without following a
    // final link and without waiting on a pipe; the checks below are made on what was opened, so
    // the file cannot be swapped between check and read.
    FileDescriptor fd(platform::openMacFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
        static_cast<std::uintmax_t>(st.st_size) > kMaximumSize) {
        throw HelperFailure(std::string(kNotReadable));
    }
    std::vector<char> contents(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::read(fd.get(), contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HelperFailure(std::string(kNotReadable));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A file that shrank while it was read is not the file that was checked.
    if (done != contents.size()) throw HelperFailure(std::string(kNotReadable));
    return contents;
}

void verifyNewHelper(const std::filesystem::path& staged, const std::string& team) {
    std::string text = "identifier \"" + std::string(HC::machServiceName) +
                       "\" and anchor apple generic and certificate leaf[subject.OU] = \"" + team +
                       "\"";
    std::optional<security::StaticCode> code;
    std::optional<security::Requirement> requirement;
    try {
        code.emplace(security::StaticCode::createWithPath(staged));
        requirement.emplace(security::Requirement::parse(text));
    } catch (const std::exception&) {
        throw HelperFailure("Couldn't check the new helper's signature");
    }
    try {
        code->checkValidity(
            security::flags::checkAllArchitectures | security::flags::strictValidate, *requirement);
    } catch (const std::exception&) {
        throw HelperFailure("The new helper isn't signed by Tidewarden's developer");
    }
}

void replaceHelper(const std::string& path, const std::optional<std::string>& ownTeam,
                   const std::filesystem::path& installed) {
    auto staging = installed;
    staging += std::string(shared::HelperFiles::stagingSuffix);
    try {
        if (!ownTeam || ownTeam->empty()) {
            throw HelperFailure(
                "This helper has no developer signature; reinstall it with your password");
        }
        auto contents = readNewHelper(path);
        ::unlink(staging.c_str());
        stage(staging, contents);
        verifyNewHelper(staging, *ownTeam);
        if (::chmod(staging.c_str(), 0544) != 0 ||
            ::rename(staging.c_str(), installed.c_str()) != 0) {
            throw HelperFailure("Couldn't swap in the new helper (" +
                                std::string(std::strerror(errno)) + ")");
        }
    } catch (...) {
        // Whatever refused the update, nothing half-done stays next to the installed helper.
        ::unlink(staging.c_str());
        throw;
    }
}

}  // namespace tw::helper::SelfUpdate
