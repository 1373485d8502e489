#pragma once

// Keeps code that others name out of this process. The program loader, Qt and the libraries
// under it (GLib and GTK for the desktop's look, iconv, OpenSSL for update checks, the graphics
// drivers, the proxy and Kerberos libraries of the network) each read environment variables
// that point them at libraries or plugins to load, and whoever starts a program chooses its
// environment. The application talks to the root helper with the code it was admitted with, so
// it runs with none of them: a process that finds any at start runs its executable again
// without them, before anything else happens.
//
// The loader's variables must go this way: the loader acts on them before main() runs, and keeps
// what it read for every later dlopen. The process is the same one afterwards (its id, its open
// files), only its code is loaded afresh, and what it tells the helper's checks about its
// environment is true.
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::process {

// Whether the variable of this name makes something in this process load code from where it
// says: every LD_ variable and the others in the list.
bool loadsCode(std::string_view name);

// The names of such variables in an environment ("NAME=value" entries), in order.
std::vector<std::string> codeLoadingVariablesIn(const char* const* environment);

// Runs this program again without such variables when the environment holds any (does not
// return then). Returns when there were none, or when the program cannot be run again or was
// already run again and still finds some (something put them back): they are then removed from
// this process's environment, which is all that is left to do, and the returned sentence says
// why the process runs as it is (empty when nothing was wrong).
std::string restartWithoutCodeLoadingVariables(char** argv);

}  // namespace tw::platform::process
