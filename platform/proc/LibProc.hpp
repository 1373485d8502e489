#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc/ProcFiles.hpp"
#include "platform/proc/ProcessTable.hpp"

namespace tw::platform::proc {

// The three cumulative counters we read of a process. Times are in the machine's absolute-time
// ticks (convert with the timebase pair); energy is in nanojoules and stays 0 where the system
// keeps no per-process energy account.
struct RusageInfo {
    std::uint64_t userTime = 0;
    std::uint64_t systemTime = 0;
    std::uint64_t energyNJ = 0;

    bool operator==(const RusageInfo&) const = default;
};

// Ticks × numer ÷ denom = nanoseconds.
struct TimebaseInfo {
    std::uint32_t numer = 1;
    std::uint32_t denom = 1;

    bool operator==(const TimebaseInfo&) const = default;
};

// The process-information calls the energy sampler and the conflict check make, in the shape
// they have on the Mac: a process listing that is asked twice (once for the count, once to fill
// a buffer), per-process counters that can fail for a process that has just gone, a short name,
// the timebase, and the optional lookup of the process responsible for another one.
class LibProc {
  public:
    virtual ~LibProc() = default;

    // With a null buffer: roughly how many processes exist (a hint for the buffer size). With a
    // buffer of `bufferBytes` bytes: fills it with process ids and answers how many it wrote.
    // A negative answer is a failure.
    virtual int listAllPids(std::int32_t* buffer, int bufferBytes) const = 0;
    // 0 on success, an errno value when the counters cannot be read (the process is gone, or
    // the caller may not look at it).
    virtual int pidRusage(std::int32_t pid, RusageInfo& info) const = 0;
    // Copies the process's name (no terminating NUL guaranteed) into `buffer`; answers the
    // number of bytes written, 0 when the name cannot be read.
    virtual int procName(std::int32_t pid, char* buffer, std::uint32_t size) const = 0;
    // Who the process runs as (the real and effective users of its BSD information): 0 on
    // success, an errno value when the process is gone or cannot be looked at.
    virtual int pidUsers(std::int32_t pid, files::ProcessUsers& users) const = 0;
    virtual TimebaseInfo timebaseInfo() const = 0;
    // The responsible process as the system's optional lookup answers it (a value of 0 or less
    // means none); absent when the system does not offer the lookup at all.
    virtual std::optional<std::int32_t> responsiblePid(std::int32_t pid) const = 0;
};

// This machine's processes, read from the proc file system.
//
// Linux keeps user and system time per process (in clock ticks, so the timebase turns ticks
// into nanoseconds) but no energy account, so `energyNJ` is always 0 here. The kernel's short
// name (`comm`) stops at 15 bytes; when a name fills all 15, the executable's file name or the
// first command-line word is used instead when it starts with that short name. There is no
// responsible-process lookup on Linux, so the optional function is searched for once and found
// missing.
//
// Listing reads the ids alone, nothing of the processes behind them. A name (and the users) are
// the ones the process table (which remembers each process from one of its own looks to the
// next) knows for the id, read only for a process it has not seen. The counters are read afresh on
// every call, from the stat file the table keeps open for a process it knows.
class ProcFsLibProc final : public LibProc {
  public:
    // Over a table of its own.
    explicit ProcFsLibProc(std::string procRoot = "/proc");
    // Over a table shared with others who look at the same processes.
    explicit ProcFsLibProc(std::shared_ptr<ProcessTable> table);

    int listAllPids(std::int32_t* buffer, int bufferBytes) const override;
    int pidRusage(std::int32_t pid, RusageInfo& info) const override;
    int procName(std::int32_t pid, char* buffer, std::uint32_t size) const override;
    int pidUsers(std::int32_t pid, files::ProcessUsers& users) const override;
    TimebaseInfo timebaseInfo() const override;
    std::optional<std::int32_t> responsiblePid(std::int32_t pid) const override;

    const std::string& procRoot() const { return root_; }

  private:
    std::shared_ptr<ProcessTable> table_;
    std::string root_;
    TimebaseInfo timebase_;
};

// The machine's process information, shared by everything that reads it.
LibProc& systemLibProc();

}  // namespace tw::platform::proc
