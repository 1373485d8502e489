#include "platform/proc/ProcessTable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/proc/ProcFiles.hpp"
#include "platform/proc/ProcessStampWatch.hpp"

namespace tw::platform::proc {

namespace {

// The kernel's short process name holds at most this many bytes.
constexpr std::size_t kShortNameBytes = 15;

// How many processes the table may keep a file open for: within a quarter of the program's open
// files and never more than 8192.
std::size_t openFileShare() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 2048;
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur / 4, 8192));
}

// What a stat line says of the process's processor time.
struct StatTimes {
    ProcessTable::CpuTicks ticks;
};

std::optional<StatTimes> parseStatTimes(std::string_view text) {
    // The name in parentheses may itself hold spaces and parentheses; the fields after the last
    // ")" are plain numbers: the state, then utime and stime 12th and 13th.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    const char* p = text.data() + close + 1;
    const char* const end = text.data() + text.size();
    constexpr int kUser = 11, kSystem = 12;
    // Some fields are negative (no controlling terminal: -1), so all are read as signed.
    long long values[kSystem + 1] = {};
    for (int field = 0; field <= kSystem; ++field) {
        while (p < end && *p == ' ') ++p;
        if (p == end || *p == '\n') return std::nullopt;
        if (field == 0) {
            ++p;  // the state letter
            continue;
        }
        const auto parsed = std::from_chars(p, end, values[field]);
        if (parsed.ec != std::errc()) return std::nullopt;
        p = parsed.ptr;
    }
    StatTimes times;
    times.ticks = {static_cast<std::uint64_t>(values[kUser]),
                   static_cast<std::uint64_t>(values[kSystem])};
    return times;
}

double clockTicksPerSecond() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<double>(ticks) : 100.0;
}

}  // namespace

std::string fullProcessName(std::string_view shortName,
                            const std::optional<std::string>& executable,
                            const std::optional<std::string>& commandLine) {
    if (shortName.size() < kShortNameBytes) return std::string(shortName);
    // The short name may be cut off: look for the full name where the kernel keeps it.
    std::string_view candidates[2];
    std::size_t count = 0;
    if (executable && !executable->empty()) candidates[count++] = files::baseName(*executable);
    if (commandLine && !commandLine->empty()) {
        std::string_view head(*commandLine);
        head = head.substr(0, kCommandLineBytes);
        candidates[count++] = files::baseName(head.substr(0, head.find('\0')));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto candidate = candidates[i];
        if (candidate.size() > shortName.size() && candidate.starts_with(shortName))
            return std::string(candidate);
    }
    return std::string(shortName);
}

double ProcessTable::secondsSinceBoot() {
    return proc::secondsSinceBoot();
}

ProcessTable::OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

ProcessTable::RunClock ProcessTable::kernelRunClock() {
    RunClock clock;
    clock.open = [](std::int32_t pid) -> std::optional<clockid_t> {
        // Asks the kernel once whether the id names a process whose clock can be read.
        clockid_t id{};
        if (::clock_getcpuclockid(static_cast<pid_t>(pid), &id) != 0) return std::nullopt;
        return id;
    };
    clock.read = [](clockid_t id) -> std::optional<std::uint64_t> {
        timespec time{};
        if (::clock_gettime(id, &time) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
               static_cast<std::uint64_t>(time.tv_nsec);
    };
    return clock;
}

ProcessTable::ProcessTable(std::string procRoot, BootClock bootClock)
    : ProcessTable(procRoot, std::move(bootClock),
                   procRoot == "/proc" ? kernelRunClock() : RunClock{}) {}

ProcessTable::ProcessTable(std::string procRoot, BootClock bootClock, RunClock runClock)
    : root_(std::move(procRoot)),
      bootClock_(std::move(bootClock)),
      runClock_(std::move(runClock)),
      ticksPerSecond_(clockTicksPerSecond()),
      openLimit_(openFileShare()) {}

std::shared_ptr<ProcessTable::OpenFile> ProcessTable::openStat(std::int32_t pid,
                                                               const Entry* remembered,
                                                               const ProcessRecord& record) {
    if (remembered && remembered->stat && remembered->record->startTime == record.startTime)
        return remembered->stat;
    if (openFiles_ >= openLimit_) return nullptr;
    const std::string folder = root_ + "/" + std::to_string(pid);
    const int fd = ::open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The clock goes by the id, not by the file: should another process take the id once this
    // one has gone, its clock reads another time (two processes never show the same nanosecond
    // count), and the stat file, which reads nothing then, tells that this one has gone.
    std::optional<clockid_t> clock;
    if (runClock_.open && runClock_.read) clock = runClock_.open(pid);
    ++openFiles_;
    return std::make_shared<OpenFile>(fd, clock);
}

std::optional<std::string_view> ProcessTable::statLine(std::int32_t pid, char* first,
                                                       std::size_t size, std::string& more) const {
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(pid);
        if (it != entries_.end()) file = it->second.stat;
    }
    if (file) return files::rereadWholeFile(file->fd, first, size, more);
    char path[512];
    const int n =
        std::snprintf(path, sizeof path, "%s/%d/stat", root_.c_str(), static_cast<int>(pid));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return std::nullopt;
    return files::readWholeFile(path, first, size, more);
}

int ProcessTable::cpuTicks(std::int32_t pid, CpuTicks& ticks) const {
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(pid);
        if (it != entries_.end()) file = it->second.stat;
    }
    char first[1024];
    std::string more;
    if (!file) {
        const auto text = statLine(pid, first, sizeof first, more);
        if (!text || text->empty()) return ESRCH;
        const auto times = parseStatTimes(*text);
        if (!times) return EINVAL;
        ticks = times->ticks;
        return 0;
    }
    std::lock_guard lock(file->mutex);
    // Read before the stat line, so the times kept are never older than the run time kept.
    std::optional<std::uint64_t> runTime;
    if (file->clock) runTime = runClock_.read(*file->clock);
    if (runTime && file->remembered && *runTime == file->runTime) {
        ticks = file->ticks;
        return 0;
    }
    file->remembered = false;
    const auto text = files::rereadWholeFile(file->fd, first, sizeof first, more);
    if (!text || text->empty()) return ESRCH;
    const auto times = parseStatTimes(*text);
    if (!times) return EINVAL;
    if (runTime) {
        file->remembered = true;
        file->runTime = *runTime;
        file->ticks = times->ticks;
    }
    ticks = times->ticks;
    return 0;
}

std::optional<ProcessTable::StatLine> ProcessTable::readStat(std::int32_t pid) const {
    char path[512];
    const int n =
        std::snprintf(path, sizeof path, "%s/%d/stat", root_.c_str(), static_cast<int>(pid));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return std::nullopt;
    char first[1024];
    std::string more;
    const auto read = files::readWholeFile(path, first, sizeof first, more);
    if (!read) return std::nullopt;
    auto identity = files::parseStatIdentity(*read);
    if (!identity) return std::nullopt;
    return StatLine{identity->startTime, identity->parent, std::move(identity->shortName)};
}

ProcessTable::Entry ProcessTable::refresh(std::int32_t pid, const StatLine& stat, Entry* remembered,
                                          double now, bool whole) const {
    if (remembered && remembered->current(now) && remembered->record->startTime == stat.startTime &&
        remembered->record->shortName == stat.shortName &&
        (remembered->record->filesRead || !whole)) {
        return *remembered;  // the same process, running the same program
    }
    auto record = std::make_shared<ProcessRecord>();
    record->pid = pid;
    record->startTime = stat.startTime;
    record->parent = stat.parent;
    record->shortName = stat.shortName;
    const double started = static_cast<double>(stat.startTime) / ticksPerSecond_;
    if (!whole && now - started < kFirstReadSeconds) {
        record->name = stat.shortName;
        record->filesRead = false;
        Entry entry;
        entry.record = std::move(record);
        // Current until the process is old enough to be read: then it no longer counts as read
        // within the last second.
        entry.readAt = started + kFirstReadSeconds - kYoungRereadSeconds;
        return entry;
    }
    record->executable = files::readExecutable(root_, pid);
    record->commandLine = files::readProcessFileHead(root_, pid, "cmdline", kCommandLineBytes);
    record->controlGroup = files::readProcessFile(root_, pid, "cgroup");
    record->users = files::readProcessUsers(root_, pid);
    // The name a name lookup answers, grown back to its full length. The stat line's name is the
    // one the kernel's name file ("comm") holds, so that file is not read as well.
    record->name = fullProcessName(stat.shortName, record->executable, record->commandLine);
    Entry entry;
    entry.record = std::move(record);
    entry.settled = now - started >= kSettleSeconds;
    entry.readAt = now;
    return entry;
}

std::shared_ptr<const std::vector<ProcessTable::FolderId>> ProcessTable::folderIds() {
    // Read before the walk: a process that starts and lives on, or ends, during it moves the
    // stamp away from this one, so the next look walks again. Processes that came and went
    // between two looks leave it where it was.
    auto stamp = sharedStampWatch(root_).stamp();
    std::size_t expected = 0;
    {
        std::lock_guard lock(mutex_);
        if (stamp && walked_ && walkedStamp_ == stamp) return walked_;
        if (walked_) expected = walked_->size();
    }
    auto ids = std::make_shared<std::vector<FolderId>>();
    ids->reserve(expected + 16);
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) return nullptr;
    while (dirent* entry = ::readdir(dir)) {
        std::int32_t pid = 0;
        if (files::parsePid(entry->d_name, pid)) ids->emplace_back(pid, entry->d_ino);
    }
    ::closedir(dir);
    std::lock_guard lock(mutex_);
    walked_ = ids;
    walkedStamp_ = stamp;
    return ids;
}

std::optional<std::vector<std::int32_t>> ProcessTable::ids() {
    const auto walked = folderIds();
    if (!walked) return std::nullopt;
    std::vector<std::int32_t> pids;
    pids.reserve(walked->size());
    for (const auto& id : *walked) pids.push_back(id.first);
    return pids;
}

std::vector<ProcessTable::Listed> ProcessTable::list() {
    const auto walked = folderIds();
    if (!walked) return {};
    const auto& ids = *walked;

    std::lock_guard lock(mutex_);
    const double now = bootClock_();
    // The walk the last look was made from still stands (no process has started or ended since),
    // and what was read of each process still holds: the same look.
    if (lastList_ && lastListWalk_ == walked &&
        std::all_of(entries_.begin(), entries_.end(),
                    [now](const auto& entry) { return entry.second.current(now); })) {
        return *lastList_;
    }
    std::vector<Listed> listed;
    listed.reserve(ids.size());
    std::unordered_map<std::int32_t, Entry> seen;
    seen.reserve(ids.size());
    // Files of processes that have gone close with their entries below; those kept count again.
    openFiles_ = 0;
    for (const auto& [pid, folder] : ids) {
        auto it = entries_.find(pid);
        Entry* remembered = it == entries_.end() ? nullptr : &it->second;
        // The kernel makes a new folder for a new process: the same folder is the same process,
        // and nothing of it needs reading.
        if (remembered && remembered->current(now) && folder != 0 && remembered->folder == folder) {
            listed.push_back({pid, remembered->record});
            if (remembered->stat) ++openFiles_;
            seen.emplace(pid, std::move(*remembered));
            continue;
        }
        auto stat = readStat(pid);
        if (!stat) {
            listed.push_back({pid, nullptr});
            continue;
        }
        Entry entry = refresh(pid, *stat, remembered, now, false);
        entry.folder = folder;
        if (entry.stat) {
            ++openFiles_;
        } else if (entry.settled) {
            entry.stat = openStat(pid, remembered, *entry.record);
        }
        listed.push_back({pid, entry.record});
        seen.emplace(pid, std::move(entry));
    }
    entries_ = std::move(seen);  // ids no longer listed are forgotten
    lastList_ = listed;
    lastListWalk_ = walked;
    return listed;
}

std::shared_ptr<const ProcessRecord> ProcessTable::process(std::int32_t pid) {
    if (pid <= 0) return nullptr;
    auto stat = readStat(pid);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    if (!stat) {
        if (it != entries_.end()) {
            entries_.erase(it);
            lastList_.reset();
        }
        return nullptr;
    }
    Entry* remembered = it == entries_.end() ? nullptr : &it->second;
    Entry entry = refresh(pid, *stat, remembered, bootClock_(), true);
    // The folder stays unknown when the record is new, so the next look reads this stat again
    // before it trusts the folder.
    if (!remembered || entry.record != remembered->record) entry.folder = 0;
    if (!entry.stat && entry.settled) entry.stat = openStat(pid, remembered, *entry.record);
    auto record = entry.record;
    if (!remembered || record != remembered->record) lastList_.reset();
    entries_[pid] = std::move(entry);
    return record;
}

std::shared_ptr<const ProcessRecord> ProcessTable::known(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    return it == entries_.end() ? nullptr : it->second.record;
}

std::shared_ptr<ProcessTable> systemProcessTable() {
    static const auto table = std::make_shared<ProcessTable>();
    return table;
}

}  // namespace tw::platform::proc
