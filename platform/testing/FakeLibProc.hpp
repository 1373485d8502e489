#pragma once

#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc/LibProc.hpp"

namespace tw::platform::proc {

// A scripted process table for tests.
class FakeLibProc final : public LibProc {
  public:
    struct Process {
        std::string name;
        // Absent: reading the counters fails, as for a process that has just ended.
        std::optional<RusageInfo> usage = RusageInfo{};
        // Absent: the users cannot be read. A process of whoever runs the test unless told.
        std::optional<files::ProcessUsers> users = files::ProcessUsers{
            static_cast<std::uint32_t>(::getuid()), static_cast<std::uint32_t>(::geteuid())};
    };

    // Listing order is the order of `order`; ids that are 0 or negative can be listed too.
    void set(std::int32_t pid, Process process);
    void remove(std::int32_t pid);
    void addUsage(std::int32_t pid, std::uint64_t userTicks, std::uint64_t systemTicks,
                  std::uint64_t energyNJ);
    // Lists an id that has no process behind it (its counters and name cannot be read).
    void listGhost(std::int32_t pid);
    // What the listing answers without a buffer; by default the number of listed ids.
    void setCountHint(std::optional<int> hint) { countHint_ = hint; }
    void setTimebase(TimebaseInfo timebase) { timebase_ = timebase; }
    // Installs (or, with none, removes) the responsible-process lookup.
    void setResponsible(std::optional<std::map<std::int32_t, std::int32_t>> table) {
        responsible_ = std::move(table);
    }

    int listAllPids(std::int32_t* buffer, int bufferBytes) const override;
    int pidRusage(std::int32_t pid, RusageInfo& info) const override;
    int procName(std::int32_t pid, char* buffer, std::uint32_t size) const override;
    int pidUsers(std::int32_t pid, files::ProcessUsers& users) const override;
    TimebaseInfo timebaseInfo() const override { return timebase_; }
    std::optional<std::int32_t> responsiblePid(std::int32_t pid) const override;

  private:
    std::vector<std::int32_t> order_;
    std::map<std::int32_t, Process> processes_;
    std::optional<int> countHint_;
    TimebaseInfo timebase_;
    std::optional<std::map<std::int32_t, std::int32_t>> responsible_;
};

}  // namespace tw::platform::proc
