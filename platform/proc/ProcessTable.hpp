#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/proc/ProcFiles.hpp"

namespace tw::platform::proc {

// How much of a process's command line is read.
inline constexpr std::size_t kCommandLineBytes = 4096;

// Who one process is and what it runs, read once for that process.
struct ProcessRecord {
    std::int32_t pid = 0;
    // Clock ticks from boot to the process's start: with the id, it tells one process from a
    // later one that was given the same id.
    std::uint64_t startTime = 0;
    std::int32_t parent = 0;  // the parent's id when the record was read
    // The kernel's short name as the stat line gives it (at most 15 bytes): it changes when the
    // process runs another program or renames itself.
    std::string shortName;
    std::optional<std::string> executable;  // the exe link's target without " (deleted)"
    // The first kCommandLineBytes of the cmdline, arguments separated by NUL. Only its first
    // word is ever used, and the rest is the process's to make as long as it likes.
    std::optional<std::string> commandLine;
    std::optional<std::string> controlGroup;  // the cgroup file's text
    // Who the process runs as, read after its stat line: a process that changes its user before
    // it renames itself is then read with the user it has under the new name.
    std::optional<files::ProcessUsers> users;
    // The name the process is known by: the short name, or the longer name of the executable or
    // of the first command-line word it was cut from. Empty when the process has no name.
    std::string name;
    // Whether the executable, command line and control group were read. A look lists a process
    // in its first second with what its stat line says alone (the short name as its name).
    bool filesRead = true;
};

// The short name of a process grows back to its full name: when it fills all 15 bytes the kernel
// keeps, the executable's file name or the first command-line word that starts with it.
std::string fullProcessName(std::string_view shortName,
                            const std::optional<std::string>& executable,
                            const std::optional<std::string>& commandLine);

// The processes of a proc folder, remembered from one look to the next so that a look costs what
// changed, not what exists. A look lists the ids (one pass over the folder) and reads a process's
// files only when it is new: an id not seen before, or one whose folder is another one than last
// time and whose start time (the stat line's 22nd field) differs from the one remembered, since
// the kernel gives a process's id to a new process once the old one has gone. Ids that are no
// longer listed are forgotten.
//
// Two changes in the life of one process are looked for as well: a process that starts another
// program (exec) changes its short name, and a desktop moves a newly started application into
// the control group of its own right after starting it. So a process read in its first seconds is
// read again, at a look a second or more after the last reading, until it is older than that; a
// changed short name (another program) is noticed at those readings too.
//
// Most processes a busy machine starts (a compiler's, a shell's) end within a second, and nothing
// they run is settled before that anyway: a look that walks lists a process younger than a
// second with its stat line alone and reads its files at the first look after its first second.
// Asking for one process (`process`) always reads it whole.
//
// Safe to use from several threads; one table serves everything of a program that asks about
// processes.
class ProcessTable {
  public:
    // Seconds since the machine started, on the clock the start times count on.
    using BootClock = std::function<double()>;
    static double secondsSinceBoot();

    // A process is read again while it is younger than this, at most once a second.
    static constexpr double kSettleSeconds = 5.0;
    static constexpr double kYoungRereadSeconds = 1.0;
    // A look reads the files of a process once it is this old.
    static constexpr double kFirstReadSeconds = 1.0;

    // The processor time a process has had since it started, all its threads together (those
    // that have ended too), in nanoseconds. `open` names the clock of a process when its files
    // are opened (none where it has none); `read` tells the time on it now (none once it cannot).
    struct RunClock {
        std::function<std::optional<clockid_t>(std::int32_t pid)> open;
        std::function<std::optional<std::uint64_t>(clockid_t clock)> read;
    };
    // The kernel's clock of each process's processor time, for the system's own process folder.
    static RunClock kernelRunClock();

    // A table of the system's own process folder counts on the kernel's clocks; a table of any
    // other folder has no clock unless it is given one.
    explicit ProcessTable(std::string procRoot = "/proc", BootClock bootClock = secondsSinceBoot);
    ProcessTable(std::string procRoot, BootClock bootClock, RunClock runClock);

    struct Listed {
        std::int32_t pid = 0;
        // None when the process's stat cannot be read (it has just gone, or it is no process).
        std::shared_ptr<const ProcessRecord> record;
    };

    // Every id of the folder, in the order the folder lists them, with its record. While the
    // folder's stamp (`ProcessStampWatch`) is the one of the last look, no process has ended and
    // none started that lives on (past its first second): the folder is not walked again, and
    // when every record still holds the last look's list is answered as it stands.
    std::vector<Listed> list();

    // The ids of the folder, in the order the folder lists them: from the last walk through it
    // while its stamp has not moved since, else from a new walk. None when it cannot be read.
    std::optional<std::vector<std::int32_t>> ids();

    // One process now: its stat is read to tell who has the id; the rest comes from what is
    // remembered of that process, or is read and remembered. None when it cannot be read.
    std::shared_ptr<const ProcessRecord> process(std::int32_t pid);

    // What the last look saw under the id, reading nothing; none for an id it did not see.
    std::shared_ptr<const ProcessRecord> known(std::int32_t pid) const;

    // The process's stat line as it is now, or none when it cannot be read. The table keeps the
    // stat file of each settled process it knows open (as many as the program's share of open
    // files allows), so reading it again costs one read: no path to walk, no file to open and
    // close. A process younger than kSettleSeconds is read by its path: most processes a build
    // starts end within seconds, and a file kept open for each of them cost more to close once
    // its process had gone (the kernel tears the process's folder down with it) than all the
    // reads it saved.
    // A file kept open stays with its process: once that process has ended it reads nothing,
    // even when a new process has been given the id since.
    std::optional<std::string_view> statLine(std::int32_t pid, char* first, std::size_t size,
                                             std::string& more) const;

    // A process's user and system time in clock ticks, as its stat line gives them.
    struct CpuTicks {
        std::uint64_t user = 0;
        std::uint64_t system = 0;

        bool operator==(const CpuTicks&) const = default;
    };

    // The process's processor times now: 0, ESRCH when the process has gone (as `statLine`), or
    // EINVAL when its stat line ends before them.
    // Writing a stat line is the costliest thing the kernel does for a look at an idle process
    // (it sums every thread and the memory figures under their locks), and most processes have
    // not run since the last look. So for a process the table keeps files open for, its run
    // clock is read first: the times of the stat line are shares of that clock's time, so while
    // it has not moved nothing of the process has run, and the times of the last reading are
    // answered as they stand. One clock reading is a single system call, where even the
    // shortest file the kernel writes for a process costs more than that to read.
    int cpuTicks(std::int32_t pid, CpuTicks& ticks) const;

    const std::string& procRoot() const { return root_; }

  private:
    // A process's stat file, open for as long as the process is known, with its run clock and
    // the processor times last read.
    struct OpenFile {
        int fd = -1;
        std::optional<clockid_t> clock;
        std::mutex mutex;  // guards what follows
        // Whether `ticks` still hold while the run clock reads `runTime`.
        bool remembered = false;
        std::uint64_t runTime = 0;
        CpuTicks ticks;

        OpenFile(int descriptor, std::optional<clockid_t> runClock)
            : fd(descriptor), clock(runClock) {}
        ~OpenFile();
        OpenFile(const OpenFile&) = delete;
        OpenFile& operator=(const OpenFile&) = delete;
    };
    struct Entry {
        std::shared_ptr<const ProcessRecord> record;
        ino_t folder = 0;      // the id's folder when last seen; 0 when not known
        bool settled = false;  // read when the process was old enough
        double readAt = 0;     // seconds since boot when the record was read
        std::shared_ptr<OpenFile> stat;

        // Whether what was read still holds without looking: read when the process had settled,
        // or too recently to read a young one again.
        bool current(double now) const { return settled || now - readAt < kYoungRereadSeconds; }
    };
    struct StatLine {
        std::uint64_t startTime = 0;
        std::int32_t parent = 0;
        std::string shortName;
    };

    // An id of the folder with the folder's inode, which is new for every new process.
    using FolderId = std::pair<std::int32_t, ino_t>;
    // The folder's ids, walked anew only when the stamp has moved (or cannot be read): the same
    // object as the last walk's while it stands. None when the folder cannot be read.
    std::shared_ptr<const std::vector<FolderId>> folderIds();

    std::optional<StatLine> readStat(std::int32_t pid) const;
    // Call with mutex_ held: the entry for a process whose stat says `stat`, read anew unless what
    // is remembered still holds.
    // With `whole` false, a process younger than kFirstReadSeconds gets a record of its stat line
    // alone, current until it reaches that age.
    Entry refresh(std::int32_t pid, const StatLine& stat, Entry* remembered, double now,
                  bool whole) const;

    // Call with mutex_ held: the stat file of a process being read anew, or the one already open
    // for the same process.
    std::shared_ptr<OpenFile> openStat(std::int32_t pid, const Entry* remembered,
                                       const ProcessRecord& record);

    std::string root_;
    BootClock bootClock_;
    RunClock runClock_;
    double ticksPerSecond_;
    std::size_t openLimit_;  // processes whose files are kept open, at most
    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, Entry> entries_;
    std::size_t openFiles_ = 0;  // processes of `entries_` with their files open
    // The last walk through the folder and the stamp it was taken under (none: walk every time).
    std::shared_ptr<const std::vector<FolderId>> walked_;
    std::optional<files::ProcessStamp> walkedStamp_;
    // The last look's answer, while nothing has changed `entries_` since it was made, and the
    // walk it was made from.
    std::optional<std::vector<Listed>> lastList_;
    std::shared_ptr<const std::vector<FolderId>> lastListWalk_;
};

// The machine's process table, shared by everything in this program that looks at processes.
std::shared_ptr<ProcessTable> systemProcessTable();

}  // namespace tw::platform::proc
