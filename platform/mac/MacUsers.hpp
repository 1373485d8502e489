#pragma once

#include <sys/types.h>

#include <filesystem>

// Who is "root" on the simulated Mac. That is uid 0 where the whole system runs as root (as in
// CI), or the uid the Mac was set up for otherwise; code asks here instead of comparing with 0.
namespace tw::platform::mac {

// The host folder holding the daemon's own files for the Mac at platform::macRoot().
std::filesystem::path stateFolder();
std::filesystem::path stateFolder(const std::filesystem::path& root);

// The simulated root's uid as recorded in the Mac's machine file; 0 when there is none.
uid_t simulatedRootUid();
// Whether this process's effective uid is the simulated root's.
bool runsAsSimulatedRoot();

}  // namespace tw::platform::mac
