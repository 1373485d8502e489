#include "platform/proc/LibProc.hpp"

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

#include "platform/proc/ProcFiles.hpp"

namespace tw::platform::proc {

namespace {

using files::readWholeFile;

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
    : ProcFsLibProc(std::make_shared<ProcessTable>(std::move(procRoot))) {}

ProcFsLibProc::ProcFsLibProc(std::shared_ptr<ProcessTable> table)
    : table_(std::move(table)), root_(table_->procRoot()), timebase_(clockTickTimebase()) {}

int ProcFsLibProc::listAllPids(std::int32_t* buffer, int bufferBytes) const {
    // The count is only a hint for the size of the buffer; a bound from above serves as well as
    // an exact count and costs one small read instead of a walk through thousands of entries.
    if (!buffer) {
        if (auto bound = processCountBound(root_)) return *bound;
    }
    // The ids alone, from the table's walk through the folder (none while no process has started
    // or ended since its last one): a measurement needs the counters of every process but the
    // name only of those that used something, which `procName` reads then (or takes from the
    // shared table, whose own looks keep them).
    const int capacity =
        buffer ? std::max(bufferBytes, 0) / static_cast<int>(sizeof(std::int32_t)) : 0;
    const auto pids = table_->ids();
    if (!pids) return -1;
    if (!buffer) return static_cast<int>(pids->size());
    const int count = std::min(capacity, static_cast<int>(pids->size()));
    std::copy_n(pids->begin(), count, buffer);
    return count;
}

int ProcFsLibProc::pidRusage(std::int32_t pid, RusageInfo& info) const {
    // From the stat line, which the table reads from the file it keeps open for a process it
    // knows, or not at all for a process that cannot have run since it last read it.
    ProcessTable::CpuTicks ticks;
    if (const int error = table_->cpuTicks(pid, ticks)) return error;
    info.userTime = ticks.user;
    info.systemTime = ticks.system;
    info.energyNJ = 0;
    return 0;
}

int ProcFsLibProc::procName(std::int32_t pid, char* buffer, std::uint32_t size) const {
    if (size == 0) return 0;
    std::string name;
    if (auto record = table_->known(pid); record && record->filesRead) {
        // Named as the last look found it: the same process as long as its id is listed.
        name = record->name;
    } else {
        auto comm = files::readProcessFile(root_, pid, "comm");
        if (!comm) return 0;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        std::optional<std::string> executable, commandLine;
        if (comm->size() >= 15) {
            executable = files::readExecutable(root_, pid);
            commandLine = files::readProcessFileHead(root_, pid, "cmdline", kCommandLineBytes);
        }
        name = fullProcessName(*comm, executable, commandLine);
    }
    if (name.empty()) return 0;
    auto bytes = std::min<std::size_t>(name.size(), size);
    std::memcpy(buffer, name.data(), bytes);
    if (bytes < size) buffer[bytes] = '\0';
    return static_cast<int>(bytes);
}

int ProcFsLibProc::pidUsers(std::int32_t pid, files::ProcessUsers& users) const {
    // From the same record as the name when the table knows the process, so the two agree.
    if (auto record = table_->known(pid); record && record->filesRead && record->users) {
        users = *record->users;
        return 0;
    }
    auto read = files::readProcessUsers(root_, pid);
    if (!read) return ESRCH;
    users = *read;
    return 0;
}

TimebaseInfo ProcFsLibProc::timebaseInfo() const {
    return timebase_;
}

std::optional<std::int32_t> ProcFsLibProc::responsiblePid(std::int32_t pid) const {
    if (auto function = responsibleFunction()) return function(pid);
    return std::nullopt;
}

LibProc& systemLibProc() {
    static ProcFsLibProc instance(systemProcessTable());
    return instance;
}

}  // namespace tw::platform::proc
