/*
 * Builds the daemon's modules in the order the caller receives them, launchd first, and hands
 * their ownership over.
 */
#include "macsim/daemon/Modules.hpp"

#include "macsim/admin/AdminModule.hpp"
#include "macsim/launchd/LaunchdModule.hpp"

namespace tw::macsim {

std::vector<std::unique_ptr<DaemonModule>> makeDaemonModules() {
    std::vector<std::unique_ptr<DaemonModule>> modules;
    modules.push_back(std::make_unique<LaunchdModule>());
    modules.push_back(std::make_unique<AdminModule>());
    return modules;
}

}  // namespace tw::macsim
