#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proc/ProcFiles.hpp"

namespace tw::platform::proc {

namespace files {

// What a process's stat line says of who it is: its short name (between the first "(" and the
// last ")", as the name may itself hold blanks and parentheses), its parent (field 4; 0 when not
// positive) and its start time in clock ticks since boot (field 22; 0 when the line ends before).
struct StatIdentity {
    std::string shortName;
    std::int32_t parent = 0;
    std::uint64_t startTime = 0;
};

// None when the line has no name in parentheses or a field before the start time is no number.
std::optional<StatIdentity> parseStatIdentity(std::string_view line);

// The "Tgid:" of a process's status file: the process a thread id belongs to (the id itself for a
// process). None when the file cannot be read or has no such line.
std::optional<std::int64_t> readThreadGroup(const std::string& root, std::int64_t id);

}  // namespace files

// Seconds since the machine started, on the clock that processes' start times count on.
double secondsSinceBoot();

// The stamp of a proc folder's processes (`files::ProcessStamp`) as it stands for the processes
// that last: it moves when a process ends or when one that started lives on, not for every
// process that starts and is gone again before anyone looks. A desktop starts short processes
// all the time (a prompt's helpers, a timer's jobs); with the raw stamp each of them made the next
// look walk thousands of processes again.
//
// The ids given out since the last call are looked up one by one (the kernel gives them out in
// ascending order until they wrap around). An id with no process behind it belonged to one that
// has ended, or to one still being made: it is looked up once more at the next call, so that a
// process that was being made is seen then. The id of a thread is no process. A process younger
// than `kYoungSeconds` is looked up again at the next call and counted meanwhile, since most short
// processes end within their first second; one that has lived longer moves the stamp. The stamp
// moves at once when the count of processes is not the one the last stamp and the young
// processes make, when the ids wrapped around, or when more than `kLargestRange` ids were given
// out since the last call. Ids wound back by hand (the kernel's "ns_last_pid") to give out the last
// one again, with as many processes as before, look like nothing happened, as they do to the raw
// stamp; the next process that lasts moves it.
//
// Safe to use from several threads.
class ProcessStampWatch {
  public:
    using BootClock = std::function<double()>;
    static constexpr std::int64_t kLargestRange = 256;
    static constexpr double kYoungSeconds = 1.0;

    explicit ProcessStampWatch(std::string procRoot = "/proc",
                               BootClock bootClock = secondsSinceBoot);

    // The stamp as it stands for the lasting processes; none when the folder has no stamp.
    std::optional<files::ProcessStamp> stamp();

  private:
    enum class Seen { nothing, thread, young, settled };
    Seen lookUp(std::int64_t id, double now) const;
    // Call with mutex_ held: whether the processes under `raw` are the ones of `settled_`, up to
    // young ones; notes what to look up again when they are.
    bool sameProcesses(const files::ProcessStamp& raw);

    std::string root_;
    BootClock bootClock_;
    double ticksPerSecond_;
    std::mutex mutex_;
    std::optional<files::ProcessStamp> settled_;  // the stamp answered
    std::int64_t checkedTo_ = 0;                  // ids up to this one were looked up
    std::vector<std::int64_t> again_;             // ids to look up once more
};

// The one watch of a proc folder for the whole program, shared by everything that looks at its
// processes.
ProcessStampWatch& sharedStampWatch(const std::string& procRoot);

}  // namespace tw::platform::proc
