#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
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

// A runner that answers from a function, for tests.
class FakeProcessRunner : public ProcessRunner {
  public:
    explicit FakeProcessRunner(std::function<Result(const Request&)> answer)
        : answer_(std::move(answer)) {}
    Result run(const Request& request) override { return answer_(request); }

  private:
    std::function<Result(const Request&)> answer_;
};

ProcessRunner& systemProcessRunner();

}  // namespace tw::platform::process
