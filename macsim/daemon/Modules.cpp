#include "macsim/daemon/Modules.hpp"

namespace tw::macsim {

std::vector<std::unique_ptr<DaemonModule>> makeDaemonModules() {
    std::vector<std::unique_ptr<DaemonModule>> modules;
    return modules;
}

}  // namespace tw::macsim
