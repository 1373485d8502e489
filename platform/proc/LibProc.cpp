#include "platform/proc/LibProc.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform::proc {

namespace {

// The kernel's short process name holds at most this many bytes.
constexpr std::size_t kShortNameBytes = 15;

bool parsePid(const char* text, std::int32_t& pid) {
    if (*text == '\0') return false;
    long long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        if (value > 0x7fffffff) return false;
    }
    pid = static_cast<std::int32_t>(value);
    return true;
}

// Reads a small proc file into `buffer` without allocating; answers the byte count or -1.
ssize_t readSmallFile(const std::string& root, std::int32_t pid, const char* leaf, char* buffer,
                      std::size_t size) {
    char path[512];
    int n = std::snprintf(path, sizeof path, "%s/%d/%s", root.c_str(), static_cast<int>(pid), leaf);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return -1;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t total = 0;
    while (total < size) {
        ssize_t got = ::read(fd, buffer + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return -1;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return static_cast<ssize_t>(total);
}

// Reads a proc file whole with as few reads as it takes. The kernel hands such a file over in one
// read when the buffer holds it, so a read that comes back short is the end and no further read
// is needed to see it. The first read goes into `first`; only a file that fills it continues into
// `more`. Answers the text (in `first` or `more`), or none when the file cannot be read.
std::optional<std::string_view> readWholeFile(const char* path, char* first, std::size_t size,
                                              std::string& more) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto readInto = [fd](char* buffer, std::size_t room) -> ssize_t {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, room);
            if (got >= 0 || errno != EINTR) return got;
        }
    };
    std::optional<std::string_view> text;
    const ssize_t got = readInto(first, size);
    if (got >= 0 && static_cast<std::size_t>(got) < size) {
        text = std::string_view(first, static_cast<std::size_t>(got));
    } else if (got >= 0) {
        more.assign(first, size);
        for (;;) {
            const std::size_t used = more.size();
            const std::size_t room = used;  // the buffer doubles each round
            more.resize(used + room);
            const ssize_t next = readInto(more.data() + used, room);
            if (next < 0) break;
            more.resize(used + static_cast<std::size_t>(next));
            if (static_cast<std::size_t>(next) < room) {
                text = std::string_view(more);
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

// The kernel's count of scheduling entities, after the slash in "loadavg": every process has at
// least one, so it bounds the number of processes from above without walking the whole process
// table. None when the tree has no such file.
std::optional<int> processCountBound(const std::string& root) {
    const std::string path = root + "/loadavg";
    char first[256];
    std::string more;
    const auto text = readWholeFile(path.c_str(), first, sizeof first, more);
    if (!text) return std::nullopt;
    const auto slash = text->find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    int count = 0;
    const char* begin = text->data() + slash + 1;
    const auto parsed = std::from_chars(begin, text->data() + text->size(), count);
    if (parsed.ec != std::errc() || parsed.ptr == begin || count < 1) return std::nullopt;
    return count;
}

std::string_view baseName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

TimebaseInfo clockTickTimebase() {
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) ticks = 100;
    constexpr std::uint32_t kNanosPerSecond = 1'000'000'000u;
    auto t = static_cast<std::uint32_t>(ticks);
    if (kNanosPerSecond % t == 0) return {kNanosPerSecond / t, 1};
    return {kNanosPerSecond, t};
}

using ResponsibleFunction = int (*)(int);

// The Mac's private lookup; looked for once, whoever asks first.
ResponsibleFunction responsibleFunction() {
    static std::once_flag once;
    static ResponsibleFunction function = nullptr;
    std::call_once(once, [] {
        void* symbol = ::dlsym(RTLD_DEFAULT, "responsibility_get_pid_responsible_for_pid");
        function = reinterpret_cast<ResponsibleFunction>(symbol);
    });
    return function;
}

}  // namespace

ProcFsLibProc::ProcFsLibProc(std::string procRoot)
    : root_(std::move(procRoot)), timebase_(clockTickTimebase()) {}

int ProcFsLibProc::listAllPids(std::int32_t* buffer, int bufferBytes) const {
    // The count is only a hint for the size of the buffer; a bound from above serves as well as
    // an exact count and costs one small read instead of a walk through thousands of entries.
    if (!buffer) {
        if (auto bound = processCountBound(root_)) return *bound;
    }
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) return -1;
    const int capacity =
        buffer ? std::max(bufferBytes, 0) / static_cast<int>(sizeof(std::int32_t)) : 0;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::int32_t pid = 0;
        if (!parsePid(entry->d_name, pid)) continue;
        if (buffer) {
            if (count >= capacity) break;
            buffer[count] = pid;
        }
        ++count;
    }
    ::closedir(dir);
    return count;
}

int ProcFsLibProc::pidRusage(std::int32_t pid, RusageInfo& info) const {
    char path[512];
    const int n =
        std::snprintf(path, sizeof path, "%s/%d/stat", root_.c_str(), static_cast<int>(pid));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return ESRCH;
    // A stat line is a few hundred bytes; the rare longer one is read on into the heap.
    char first[1024];
    std::string more;
    const auto read = readWholeFile(path, first, sizeof first, more);
    if (!read || read->empty()) return ESRCH;
    const std::string_view text = *read;
    // The name in parentheses may itself hold spaces and parentheses; the fields after the last
    // ")" are plain numbers. utime and stime are the 12th and 13th of them.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return EINVAL;
    const char* p = text.data() + close + 1;
    const char* const end = text.data() + text.size();
    // Some fields are negative (no controlling terminal: -1), so all are read as signed.
    long long values[13] = {};
    for (int field = 0; field < 13; ++field) {
        while (p < end && *p == ' ') ++p;
        if (p == end) return EINVAL;
        if (field == 0) {
            ++p;  // the state letter
            continue;
        }
        const auto parsed = std::from_chars(p, end, values[field]);
        if (parsed.ec != std::errc()) return EINVAL;
        p = parsed.ptr;
    }
    info.userTime = static_cast<std::uint64_t>(values[11]);
    info.systemTime = static_cast<std::uint64_t>(values[12]);
    info.energyNJ = 0;
    return 0;
}

int ProcFsLibProc::procName(std::int32_t pid, char* buffer, std::uint32_t size) const {
    if (size == 0) return 0;
    char comm[64];
    ssize_t n = readSmallFile(root_, pid, "comm", comm, sizeof comm);
    if (n <= 0) return 0;
    std::string_view shortName(comm, static_cast<std::size_t>(n));
    if (!shortName.empty() && shortName.back() == '\n') shortName.remove_suffix(1);

    std::string_view chosen = shortName;
    std::string candidateStore;
    if (shortName.size() >= kShortNameBytes) {
        // The short name may be cut off: look for the full name where the kernel keeps it.
        char target[4096];
        char path[512];
        std::snprintf(path, sizeof path, "%s/%d/exe", root_.c_str(), static_cast<int>(pid));
        ssize_t len = ::readlink(path, target, sizeof target);
        std::vector<std::string> candidates;
        if (len > 0) {
            std::string_view exe(target, static_cast<std::size_t>(len));
            constexpr std::string_view kDeleted = " (deleted)";
            if (exe.size() > kDeleted.size() &&
                exe.substr(exe.size() - kDeleted.size()) == kDeleted) {
                exe.remove_suffix(kDeleted.size());
            }
            candidates.emplace_back(baseName(exe));
        }
        char cmdline[4096];
        ssize_t c = readSmallFile(root_, pid, "cmdline", cmdline, sizeof cmdline);
        if (c > 0) {
            std::string_view argv0(cmdline, strnlen(cmdline, static_cast<std::size_t>(c)));
            candidates.emplace_back(baseName(argv0));
        }
        for (auto& candidate : candidates) {
            if (candidate.size() > shortName.size() &&
                candidate.compare(0, shortName.size(), shortName) == 0) {
                candidateStore = candidate;
                chosen = candidateStore;
                break;
            }
        }
    }
    auto bytes = std::min<std::size_t>(chosen.size(), size);
    std::memcpy(buffer, chosen.data(), bytes);
    if (bytes < size) buffer[bytes] = '\0';
    return static_cast<int>(bytes);
}

TimebaseInfo ProcFsLibProc::timebaseInfo() const {
    return timebase_;
}

std::optional<std::int32_t> ProcFsLibProc::responsiblePid(std::int32_t pid) const {
    if (auto function = responsibleFunction()) return function(pid);
    return std::nullopt;
}

LibProc& systemLibProc() {
    static ProcFsLibProc instance;
    return instance;
}

// --- fake ---

void FakeLibProc::set(std::int32_t pid, Process process) {
    if (std::find(order_.begin(), order_.end(), pid) == order_.end()) order_.push_back(pid);
    processes_[pid] = std::move(process);
}

void FakeLibProc::remove(std::int32_t pid) {
    order_.erase(std::remove(order_.begin(), order_.end(), pid), order_.end());
    processes_.erase(pid);
}

void FakeLibProc::setUsage(std::int32_t pid, RusageInfo usage) {
    processes_[pid].usage = usage;
}

void FakeLibProc::addUsage(std::int32_t pid, std::uint64_t userTicks, std::uint64_t systemTicks,
                           std::uint64_t energyNJ) {
    auto& usage = processes_[pid].usage;
    if (!usage) usage = RusageInfo{};
    usage->userTime += userTicks;
    usage->systemTime += systemTicks;
    usage->energyNJ += energyNJ;
}

void FakeLibProc::listGhost(std::int32_t pid) {
    if (std::find(order_.begin(), order_.end(), pid) == order_.end()) order_.push_back(pid);
}

int FakeLibProc::listAllPids(std::int32_t* buffer, int bufferBytes) const {
    if (!buffer) return countHint_.value_or(static_cast<int>(order_.size()));
    const int capacity = std::max(bufferBytes, 0) / static_cast<int>(sizeof(std::int32_t));
    int count = 0;
    for (auto pid : order_) {
        if (count >= capacity) break;
        buffer[count++] = pid;
    }
    return count;
}

int FakeLibProc::pidRusage(std::int32_t pid, RusageInfo& info) const {
    auto it = processes_.find(pid);
    if (it == processes_.end() || !it->second.usage) return ESRCH;
    info = *it->second.usage;
    return 0;
}

int FakeLibProc::procName(std::int32_t pid, char* buffer, std::uint32_t size) const {
    auto it = processes_.find(pid);
    if (it == processes_.end()) return 0;
    auto bytes = std::min<std::size_t>(it->second.name.size(), size);
    std::memcpy(buffer, it->second.name.data(), bytes);
    return static_cast<int>(bytes);
}

std::optional<std::int32_t> FakeLibProc::responsiblePid(std::int32_t pid) const {
    if (!responsible_) return std::nullopt;
    auto it = responsible_->find(pid);
    return it == responsible_->end() ? 0 : it->second;
}

}  // namespace tw::platform::proc
