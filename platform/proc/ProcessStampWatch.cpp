/*
 * Answers a stamp that stays the same while only short processes come and go. stamp() reads the
 * raw stamp and, when it differs from the one last answered, sameProcesses() classes the newly
 * given ids through lookUp(), which relies on the two parsers in files. If the difference is
 * explained, the old stamp is answered again; otherwise the raw one takes its place. The state
 * between calls is guarded by the watch's mutex.
 */
#include "platform/proc/ProcessStampWatch.hpp"

#include <unistd.h>

#include <charconv>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

namespace tw::platform::proc {

namespace files {

std::optional<StatIdentity> parseStatIdentity(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    StatIdentity line;
    line.shortName = std::string(text.substr(open + 1, close - open - 1));
    const char* p = text.data() + close + 1;
    const char* const end = text.data() + text.size();
    // After the name: the state (field 3), the parent (4), ..., the start time (22).
    constexpr int kParent = 1, kStartTime = 19;
    // The index is the stat field number less 3, so the parent (4) is at 1 and the start time (22)
    // at 19. The fields between are parsed only to step over them, as signed numbers because some
    // can be negative.
    for (int field = 0; field <= kStartTime; ++field) {
        while (p < end && (*p == ' ' || *p == '\n')) ++p;
        if (p == end) break;  // a line cut short before the start time keeps 0
        if (field == 0) {
            ++p;  // the state letter
            continue;
        }
        long long value = 0;
        const auto parsed = std::from_chars(p, end, value);
        if (parsed.ec != std::errc()) return std::nullopt;
        p = parsed.ptr;
        if (field == kParent && value > 0 && value <= 0x7fffffff)
            line.parent = static_cast<std::int32_t>(value);
        if (field == kStartTime && value > 0) line.startTime = static_cast<std::uint64_t>(value);
    }
    return line;
}

std::optional<std::int64_t> readThreadGroup(const std::string& root, std::int64_t id) {
    const auto field = readStatusField(root, id, "Tgid");
    if (!field) return std::nullopt;
    std::int64_t group = 0;
    const auto parsed = std::from_chars(field->data(), field->data() + field->size(), group);
    // Only the start of the value must be a number; what follows it is ignored.
    if (parsed.ec != std::errc()) return std::nullopt;
    return group;
}

}  // namespace files

// CLOCK_BOOTTIME also counts time spent suspended. A clock that stops then would fall behind the
// start times, and old processes would look young.
double secondsSinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

ProcessStampWatch::ProcessStampWatch(std::string procRoot, BootClock bootClock)
    : root_(std::move(procRoot)), bootClock_(std::move(bootClock)) {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // The fallback keeps the divisor in lookUp() positive when sysconf fails.
    ticksPerSecond_ = ticks > 0 ? static_cast<double>(ticks) : 100.0;
}

ProcessStampWatch::Seen ProcessStampWatch::lookUp(std::int64_t id, double now) const {
    // Where the status names no thread group, the stat alone tells whether a process is there.
    if (const auto group = files::readThreadGroup(root_, id); group && *group != id)
        return Seen::thread;
    const std::string path = root_ + "/" + std::to_string(id) + "/stat";
    char first[1024];
    std::string more;
    const auto text = files::readWholeFile(path.c_str(), first, sizeof first, more);
    if (!text) return Seen::nothing;
    const auto identity = files::parseStatIdentity(*text);
    // A process whose age cannot be told has lived long enough to count.
    if (!identity || identity->startTime == 0) return Seen::settled;
    // With 100 ticks a second, a start time of 5000 is 50 s after boot: at 50.4 s the process is
    // young, from 51 s on it is settled.
    const double started = static_cast<double>(identity->startTime) / ticksPerSecond_;
    return now - started < kYoungSeconds ? Seen::young : Seen::settled;
}

bool ProcessStampWatch::sameProcesses(const files::ProcessStamp& raw) {
    if (raw.lastPid < checkedTo_ || raw.lastPid - checkedTo_ > kLargestRange) return false;
    // The ids kept from before are at most checkedTo_ and the new ones lie above it, so no id is
    // looked up or counted twice.
    std::vector<std::int64_t> ids = again_;
    for (std::int64_t id = checkedTo_ + 1; id <= raw.lastPid; ++id) ids.push_back(id);
    const double now = bootClock_();
    std::vector<std::int64_t> again;
    std::uint64_t young = 0;
    for (const auto id : ids) {
        switch (lookUp(id, now)) {
            case Seen::nothing:
                // Once more for an id given out since the last call: it may be a process still
                // being made. An id looked up again and still empty had a process that ended.
                if (id > checkedTo_) again.push_back(id);
                break;
            case Seen::thread:
                break;
            case Seen::young:
                ++young;
                again.push_back(id);
                break;
            case Seen::settled:
                return false;
        }
    }
    // From 300 processes and last id 1000 to last id 1003, with 1001 empty, 1002 a thread and 1003
    // young, the count must be 301. Another count means that a process outside these ids came or
    // went. checkedTo_ and again_ change only after this test; on false, stamp() sets both anew.
    if (raw.processes != settled_->processes + young) return false;
    checkedTo_ = raw.lastPid;
    again_ = std::move(again);
    return true;
}

std::optional<files::ProcessStamp> ProcessStampWatch::stamp() {
    auto raw = files::readProcessStamp(root_);
    std::lock_guard lock(mutex_);
    if (!raw) {
        settled_.reset();
        again_.clear();
        return std::nullopt;
    }
    // The old stamp is returned even when the raw one has moved on, so callers comparing stamps
    // see no change.
    if (settled_ && (*raw == *settled_ || sameProcesses(*raw))) return settled_;
    settled_ = raw;
    checkedTo_ = raw->lastPid;
    // The new stamp's count already includes the processes still young; keeping their ids would
    // add them a second time in sameProcesses().
    again_.clear();
    return settled_;
}

ProcessStampWatch& sharedStampWatch(const std::string& procRoot) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<ProcessStampWatch>> watches;
    std::lock_guard lock(mutex);
    // Watches are keyed by the text of the path and never removed, so the returned reference stays
    // good after the lock is released.
    auto& watch = watches[procRoot];
    if (!watch) watch = std::make_unique<ProcessStampWatch>(procRoot);
    return *watch;
}

}  // namespace tw::platform::proc
