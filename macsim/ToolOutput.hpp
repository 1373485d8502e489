#pragma once

#include <string>

namespace tw::macsim {

// One run of a stand-in tool, as the tool process prints it.
struct ToolOutput {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = 0;
    double delaySeconds = 0;  // the tool waits this long before answering
};

}  // namespace tw::macsim
