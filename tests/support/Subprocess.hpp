#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::testing {

// A helper program built for the tests (declared in a tests/<folder>/bin/*.cmake).
std::filesystem::path testProgram(const std::string& name);

// A child process with its standard output readable line by line (standard error is inherited,
// so a failing child's complaints show up in the test log). The child is killed and reaped when
// the object goes away.
class Subprocess {
  public:
    // Extra environment entries are added to (or replace) this process's environment.
    explicit Subprocess(std::vector<std::string> argv,
                        std::map<std::string, std::string> environment = {});
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of standard output (without its line end); none at end of output or when
    // nothing came within `timeout`.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Reads lines until one equals `line`; false at end of output or timeout.
    bool waitForLine(const std::string& line,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void signal(int signalNumber);

    // Ends the child with `signalNumber` when the object goes away, and kills it only when it has
    // not ended within a few seconds: for a server that must take its own files away, as an X
    // server does with its lock file. An X server killed leaves the lock of a process that no
    // longer runs, and two servers starting at once may both take that stale lock as theirs:
    // both then answer to one display number, and one test's display goes when the other's ends.
    void endWith(int signalNumber) { endSignal_ = signalNumber; }

    // Waits for the child to end and returns its wait status (as waitpid gives it); none when it
    // did not end within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string buffer_;
    std::optional<int> status_;
    int endSignal_ = SIGKILL;
};

}  // namespace tw::testing
