#pragma once

// Keeps code that others name out of this process. The program loader, Qt and the libraries
// under it (GLib and GTK for the desktop's look, iconv, OpenSSL for update checks, the graphics
// drivers and the Vulkan loader they may bring in) each read environment variables that point
// them at libraries, plugins or files that name libraries, and whoever starts a program chooses
// its environment. So the application keeps only the variables it needs (where the display,
// the session bus, the runtime, home and data folders are, the locale, and the simulated Mac's
// own) and drops every other one before any library reads it.
//
// The loader acts on its variables before main() runs, and keeps what it read for every later
// dlopen. A sealed start (SealedStart.hpp) made it ignore them; a start that is not sealed and
// finds any runs its executable again without them, before anything else happens. The process
// is the same one afterwards (its id, its open files), only its code is loaded afresh.
#include <string>
#include <string_view>

namespace tw::platform::process {

// Whether the application keeps the variable `entry` ("NAME=value"): its name is one it needs,
// and for the few whose value picks code (the Qt platform plugin), the value is one of Qt's own
// plugins the application is made for.
bool keptInEnvironment(std::string_view entry);

// Leaves this process with only the variables it keeps. A start that is not `sealed` and finds
// loader variables (LD_) runs this program again with the kept ones (does not return then).
// Returns a sentence when something is not as it should be (empty otherwise): the program could
// not be run again, or was run again and found loader variables once more.
std::string keepOnlyNeededEnvironment(char** argv, bool sealed);

}  // namespace tw::platform::process
