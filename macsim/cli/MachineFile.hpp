#pragma once

#include <filesystem>

#include "macsim/Machine.hpp"

// The machine file in the daemon's folder of a root: which profile the Mac plays, who its root
// user is and how its time runs. Written by `macsim ctl init`, read by the daemon at start.
namespace tw::macsim {

std::filesystem::path machineFilePath(const std::filesystem::path& root);
void writeMachineFile(const std::filesystem::path& root, const MachineConfig& config);
// Throws tw::Error with a sentence when there is no usable machine file.
MachineConfig readMachineFile(const std::filesystem::path& root);

}  // namespace tw::macsim
