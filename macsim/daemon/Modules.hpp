#pragma once

#include <memory>
#include <vector>

#include "macsim/daemon/Daemon.hpp"

namespace tw::macsim {

// The services the daemon runs besides the Mac's hardware and its core services (launchd, ...).
// A new service adds its module here; `macsim daemon` attaches them all before opening the
// sockets.
std::vector<std::unique_ptr<DaemonModule>> makeDaemonModules();

}  // namespace tw::macsim
