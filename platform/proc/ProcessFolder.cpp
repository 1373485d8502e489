/*
 * Keeps one descriptor on a process's proc folder and makes each later look relative to it, so the
 * id is turned into a path only once, in the constructor. The text parsers build on read(), which
 * itself goes through openEntry(), and cut the stat line after its last closing parenthesis. With
 * a folder that did not open, lookups answer none and ended() answers true.
 */
#include "platform/proc/ProcessFolder.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::platform::proc {

namespace {

// The fields of a stat line after the command name (field 2), which is in parentheses and may
// hold blanks and parentheses itself; none when the line has no name.
std::optional<std::string_view> afterName(std::string_view line) {
    const auto close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    return line.substr(close + 1);
}

}  // namespace

ProcessFolder::ProcessFolder(pid_t pid, const std::string& root)
    : pid_(pid),
      folder_(
          ::open((root + "/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

UniqueFd ProcessFolder::openEntry(const char* entry) const {
    if (!open()) return UniqueFd();
    return UniqueFd(::openat(folder_.get(), entry, O_RDONLY | O_CLOEXEC));
}

std::optional<std::string> ProcessFolder::read(const char* entry) const {
    UniqueFd file = openEntry(entry);
    if (!file.valid()) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Text gathered before a failure is dropped, so a caller gets the whole entry or none,
        // never a part.
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<struct stat> ProcessFolder::statOf(const char* entry) const {
    struct stat st {};
    if (!open()) {
        // No system call was made here, so errno would otherwise still hold the reason of some
        // earlier failure.
        errno = ESRCH;
        return std::nullopt;
    }
    if (::fstatat(folder_.get(), entry, &st, 0) != 0) return std::nullopt;
    return st;
}

std::optional<std::filesystem::path> ProcessFolder::linkTarget(const char* entry) const {
    if (!open()) return std::nullopt;
    std::vector<char> target(4096);
    for (;;) {
        // readlinkat cuts a long target without an error and adds no terminating zero. A length
        // equal to the buffer size may therefore mean a cut, and the link is read again with 8192
        // bytes after 4096.
        const ssize_t length = ::readlinkat(folder_.get(), entry, target.data(), target.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size())
            return std::filesystem::path(std::string(target.data(), std::size_t(length)));
        target.resize(target.size() * 2);  // cut off: the target is longer than the buffer
    }
}

std::optional<std::uint64_t> ProcessFolder::startTime() const {
    const auto line = read("stat");
    if (!line) return std::nullopt;
    auto rest = afterName(*line);
    if (!rest) return std::nullopt;
    // The state (field 3), then fields 4 to 21, then the start time.
    const char* p = rest->data();
    const char* const end = p + rest->size();
    // For "7 (a b) S 1 7 ..." the rest is " S 1 7 ...": the first round takes "S" as field 3, the
    // next "1" as field 4. A line that ends before field 22 gives an empty word and so none.
    for (int field = 3; field <= 22; ++field) {
        while (p < end && *p == ' ') ++p;
        const char* word = p;
        while (p < end && *p != ' ' && *p != '\n') ++p;
        if (word == p) return std::nullopt;
        if (field == 22) {
            std::uint64_t value = 0;
            const auto parsed = std::from_chars(word, p, value);
            // The whole word must be digits: a sign, trailing letters or a value beyond 64 bits
            // gives none.
            if (parsed.ec != std::errc() || parsed.ptr != p) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

bool ProcessFolder::ended() const {
    const auto line = read("stat");
    if (!line) return true;
    auto rest = afterName(*line);
    // Index 0 is the blank after the parenthesis and index 1 the state letter: Z is a zombie, X a
    // dead process.
    return !rest || rest->size() < 2 || (*rest)[1] == 'Z' || (*rest)[1] == 'X';
}

bool nonDumpable(int folder) {
    struct stat st {};
    return folder >= 0 && ::fstatat(folder, "status", &st, 0) == 0 && st.st_uid == 0;
}

std::optional<std::pair<dev_t, ino_t>> executableIn(int folder) {
    struct stat st {};
    if (folder < 0 || ::fstatat(folder, "exe", &st, 0) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

bool stillAlive(int pidfd) {
    if (pidfd < 0) return true;  // nothing more to check with
    // Signal 0 delivers nothing; the kernel only checks that the process can be signalled.
    if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) return true;
    return errno == EPERM;  // alive, only not ours to signal
}

}  // namespace tw::platform::proc
