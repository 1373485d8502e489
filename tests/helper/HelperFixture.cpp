#include "HelperFixture.hpp"

#include <cstdio>
#include <fstream>

#include "platform/fs/MacPaths.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::helper::testing {

std::vector<std::string> HelperTest::takeWrites() {
    std::vector<std::string> writes;
    for (const auto& request : smc().requests()) {
        if (request.command != static_cast<std::uint8_t>(smc::SMCCommand::writeKey)) continue;
        std::string text = request.key + "=";
        for (std::size_t i = 0; i < request.bytes.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", request.bytes[i]);
            text += hex;
        }
        writes.push_back(text);
    }
    smc().clearRequests();
    return writes;
}

std::filesystem::path HelperTest::macFile(std::string_view macPath) { return platform::macPath(macPath); }

void touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).flush();
}

}  // namespace tw::helper::testing
