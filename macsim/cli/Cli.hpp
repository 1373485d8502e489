#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::macsim::cli {

// The `macsim` command line: `macsim <command> [options]`. Each command is one entry of a table,
// so new ones (the daemon, `ctl`) slot in beside `demo` and `profiles`.
// Returns the process's exit status: 0 success, 1 failure, 2 bad usage.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace tw::macsim::cli
