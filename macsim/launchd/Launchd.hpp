#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macsim/launchd/LaunchJob.hpp"
#include "platform/Error.hpp"
#include "platform/dispatch/Clock.hpp"

namespace tw::macsim {

// A failure of a launchd request, with the exit status launchctl reports for it.
class LaunchdError : public Error {
  public:
    // Exit statuses a script can rely on.
    static constexpr int kBadPropertyList = 5;
    static constexpr int kAlreadyLoaded = 17;
    static constexpr int kNotFound = 113;

    LaunchdError(int status, const std::string& sentence) : Error(sentence), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// The system domain of the simulated Mac's service launcher. It loads launch-daemon property
// lists, starts each job's program as the Mac's root user (this process's user) with its
// standard error appended to the job's log, starts a job on demand when a client wants one of its
// services, restarts a kept-alive job when it ends (a job that ran for less than the throttle
// interval waits until that much time has passed since its start) and stops jobs that are booted
// out (SIGTERM, then SIGKILL after the exit timeout).
class Launchd {
  public:
    struct Options {
        // Drives the throttle; tests give a manual clock.
        std::shared_ptr<platform::dispatch::Clock> clock;
        std::chrono::milliseconds throttleInterval{10000};
        std::chrono::milliseconds exitTimeout{20000};
        // Called on launchd's queue after each change of a job (loaded, started, ended, gone).
        std::function<void()> onChange;
        // The Mac's root user: owns the property lists (the Mac's root uid when none is given).
        std::optional<uid_t> rootUid;
        // Set in every job's environment (on top of this process's own, which jobs inherit).
        std::map<std::string, std::string> environment;
    };

    struct JobStatus {
        LaunchJob job;
        std::optional<pid_t> pid;
        int runs = 0;
        std::optional<int> lastExitStatus;  // wait status of the last run
        bool restartPending = false;
    };

    explicit Launchd(Options options);
    Launchd() : Launchd(Options{}) {}
    // Stops every job.
    ~Launchd();
    Launchd(const Launchd&) = delete;
    Launchd& operator=(const Launchd&) = delete;

    // `launchctl bootstrap system PLIST`: loads the job (and starts it when it runs at load or is
    // kept alive). Throws LaunchdError.
    void bootstrap(const std::string& plistMacPath);

    // `launchctl bootout system/LABEL`: stops the job (SIGTERM, then SIGKILL once the exit
    // timeout has passed) and forgets it when its process has ended. beginBootout returns at
    // once; bootout waits for the end. Both throw LaunchdError(kNotFound).
    void beginBootout(const std::string& label);
    void bootout(const std::string& label);

    // Stops every job, waiting at most `grace` before killing what is left.
    void stopAll(std::chrono::milliseconds grace);

    std::optional<JobStatus> status(const std::string& label) const;
    std::vector<JobStatus> jobs() const;

    // `launchctl print system/LABEL`. Throws LaunchdError(kNotFound).
    std::string describe(const std::string& label) const;

    // A client wants the service: start its job unless it runs (or waits out its throttle).
    // False when no loaded job offers the service.
    bool startOnDemand(const std::string& serviceName);

    // startOnDemand, then wait until the service takes connections; false when no job offers it
    // or it did not come up within `timeout`.
    bool demand(const std::string& serviceName, std::chrono::milliseconds timeout);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tw::macsim
