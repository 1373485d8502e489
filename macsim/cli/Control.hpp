#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "macsim/Machine.hpp"

// The commands of `macsim` that serve a running Mac: `macsim ctl ...` for people and tests,
// `macsim daemon` (what `ctl start` runs) and `macsim tool NAME` (what the tool scripts on the
// Mac's disk run).
namespace tw::macsim {

struct CliContext {
    std::filesystem::path executable;  // this program, for starting the daemon and tool scripts
    std::ostream& out;
    std::ostream& err;
};

int runCtl(const std::vector<std::string>& args, const CliContext& context);
int runDaemonCommand(const std::vector<std::string>& args, const CliContext& context);
int runTool(const std::string& name, const std::vector<std::string>& args,
            const CliContext& context);

// The status as a person reads it.
std::string describeStatus(const OrderedJson& status);

// This program's own executable (the daemon is started from it, the tools point at it).
std::filesystem::path thisProgram();

}  // namespace tw::macsim
