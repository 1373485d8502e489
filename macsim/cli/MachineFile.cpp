/*
 * Keeps a MachineConfig as JSON under the root and loads it again. The profile is stored by name
 * only and looked up through findProfile on loading. The profile and rootUid entries are required,
 * while speed and manualTime fall back to the defaults of MachineConfig.
 */
#include "macsim/cli/MachineFile.hpp"

#include <fstream>
#include <sstream>

#include "platform/Error.hpp"
#include "platform/json/BoundedJson.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::macsim {

namespace proto = platform::mac::protocol;

std::filesystem::path machineFilePath(const std::filesystem::path& root) {
    return root / std::string(proto::kStateFolder) / std::string(proto::kMachineFileName);
}

void writeMachineFile(const std::filesystem::path& root, const MachineConfig& config) {
    OrderedJson machine = {{"profile", config.profile.name},
                           {"rootUid", config.rootUid},
                           {"speed", config.speed},
                           {"manualTime", config.manualTime}};
    auto path = machineFilePath(root);
    std::filesystem::create_directories(path.parent_path());
    // The new text goes to a sibling file, which keeps the rename within one directory; a leftover
    // from an interrupted run is truncated.
    auto temporary = path;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << machine.dump(2) << "\n";
        // Buffered output may fail only when flushed, so the check comes here. Throwing leaves the
        // previous machine file untouched.
        if (!out.flush()) throw tw::Error("Could not write " + path.string());
    }
    // Runs after the block has closed the stream, and replaces an existing file in one step.
    std::filesystem::rename(temporary, path);
}

MachineConfig readMachineFile(const std::filesystem::path& root) {
    auto path = machineFilePath(root);
    std::ifstream in(path);
    if (!in) {
        throw tw::Error("No simulated Mac at " + root.string() + " (run `macsim ctl init` first)");
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    OrderedJson machine = platform::json::parseBounded(text).value;
    auto fail = [&] {
        return tw::Error("The machine file " + path.string() +
                         " is damaged; run `macsim ctl init --force`");
    };
    if (!machine.is_object()) throw fail();
    auto name = machine.find("profile");
    auto uid = machine.find("rootUid");
    // The end checks come first because the iterators are dereferenced after them. A uid of -1,
    // 0.5 or "0" is refused, since only an unsigned integer passes.
    if (name == machine.end() || !name->is_string() || uid == machine.end() ||
        !uid->is_number_unsigned())
        throw fail();
    auto profile = findProfile(name->get<std::string>());
    if (!profile) throw tw::Error("Unknown Mac profile " + name->get<std::string>());
    MachineConfig config;
    config.profile = std::move(*profile);
    config.rootUid = uid_t(uid->get<std::uint64_t>());
    auto speed = machine.find("speed");
    // A speed of 2.5 is taken; 0, a negative number or a string is ignored without an error and
    // leaves the default.
    if (speed != machine.end() && speed->is_number() && speed->get<double>() > 0)
        config.speed = speed->get<double>();
    auto manual = machine.find("manualTime");
    if (manual != machine.end() && manual->is_boolean()) config.manualTime = manual->get<bool>();
    return config;
}

}  // namespace tw::macsim
