#pragma once

// What a process's status and environment say of whether it may be heard.

#include <optional>
#include <string>
#include <string_view>

#include "platform/proc/ProcessFolder.hpp"

namespace tw::platform::xpc::peercheck {

// Why the process's status (the text of its status file) says it may not be heard: a debugger
// is attached to it.
std::optional<std::string> tracerIn(std::string_view status);

// The sizes of memory and code in the process's status (VmSize, VmExe, VmLib): any mapping of
// code added or taken away, and any memory made executable or no longer so, changes one of them.
// A mapping put in the place of another of the same size and rights changes none.
std::string sizesIn(std::string_view status);

// tracerIn through a descriptor of the process's status kept open for it; `sizes` gets the
// sizes of its memory and code (sizesIn).
std::optional<std::string> tracerOfStatusFile(int statusFd, std::string* sizes = nullptr);

// Why the process's environment disqualifies it: the program loader reads every LD_ variable,
// and some of them add or replace the code the process runs.
std::optional<std::string> loaderVariableIn(const proc::ProcessFolder& process);

}  // namespace tw::platform::xpc::peercheck
