#pragma once

#include <memory>

#include "macsim/daemon/Daemon.hpp"
#include "macsim/launchd/Launchd.hpp"

namespace tw::macsim {

// launchd as a service of the simulated Mac's daemon: the operations launchctl and the service
// link use, on the client socket. Loading and removing jobs is for the Mac's root user; anyone
// may look at a job or ask for a service. When the daemon starts, the launch daemons already on
// the disk are loaded, as a Mac loads them when it boots.
//
// The environment variable TIDEWARDEN_LAUNCHD_THROTTLE (seconds) shortens launchd's restart
// throttle, so that tests do not wait ten seconds for a crashed job.
class LaunchdModule : public DaemonModule {
  public:
    void attach(Daemon& daemon) override;
    void shutdown() override;

    static constexpr const char* kThrottleEnvironmentVariable = "TIDEWARDEN_LAUNCHD_THROTTLE";
    static constexpr const char* kLaunchDaemonsFolder = "/Library/LaunchDaemons";

  private:
    void loadInstalledDaemons();

    std::unique_ptr<Launchd> launchd_;
};

}  // namespace tw::macsim
