#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Stand-in for running a tool of the Mac as a child process: the executable is a Mac path
// ("/usr/sbin/system_profiler"), resolved on the Mac's disk. Standard input and standard error
// go to the null device; standard output is captured or discarded. A run that outlives its
// time-out is terminated (as a watchdog that terminates the task would).
namespace tw::platform::process {

struct Request {
    std::string executable;  // a Mac path
    std::vector<std::string> arguments;
    bool captureOutput = true;
    std::chrono::milliseconds timeout{15000};
    // The executable is a program of this machine instead (a desktop tool such as "pactl"): an
    // absolute path, or a name looked up in PATH.
    bool hostTool = false;
};

struct Result {
    bool started = false;
    std::string startError;  // why it did not start
    // The termination status: the exit code, or the signal's number when a signal ended it.
    int terminationStatus = -1;
    bool exitedNormally = false;
    bool timedOut = false;  // terminated because the time-out passed
    std::string output;
    bool operator==(const Result&) const = default;
};

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    virtual Result run(const Request& request) = 0;
};

class SystemProcessRunner : public ProcessRunner {
  public:
    Result run(const Request& request) override;
};

ProcessRunner& systemProcessRunner();

// The first executable file named `name` in the colon-separated `path`; none when there is none.
// A name with a slash is never looked up. Only absolute entries are searched: an empty or
// relative one would run whatever lies in the current folder under the program's name.
std::optional<std::string> findInPath(std::string_view name, std::string_view path);

// Starts `executable` with `arguments` in a session of its own, standard streams on the null
// device, and does not wait for it. Returns whether it started.
bool startDetached(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace tw::platform::process
