/*
 * Finds the simulated Mac's state folder beneath its root and reads from the machine file there
 * which uid counts as root, falling back to 0.
 */
#include "platform/mac/MacUsers.hpp"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/fs/MacPaths.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::platform::mac {

std::filesystem::path stateFolder(const std::filesystem::path& root) {
    return root / std::string(protocol::kStateFolder);
}

std::filesystem::path stateFolder() {
    auto root = macRoot();
    if (!root) return {};
    return stateFolder(*root);
}

uid_t simulatedRootUid() {
    auto folder = stateFolder();
    if (folder.empty()) return 0;
    std::ifstream in(folder / std::string(protocol::kMachineFileName));
    if (!in) return 0;
    // Parsing without exceptions turns damaged text into a discarded value, which is no object, so
    // it gives 0; a negative or quoted rootUid gives 0 too.
    auto machine = nlohmann::json::parse(in, nullptr, false);
    if (!machine.is_object()) return 0;
    auto it = machine.find("rootUid");
    if (it == machine.end() || !it->is_number_unsigned()) return 0;
    return uid_t(it->get<std::uint64_t>());
}

bool runsAsSimulatedRoot() { return ::geteuid() == simulatedRootUid(); }

}  // namespace tw::platform::mac
