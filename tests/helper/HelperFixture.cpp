/*
 * Turns the simulated SMC's recorded requests into short strings that a test can compare, and
 * creates the empty files that tests plant on the Mac disk.
 */
#include "HelperFixture.hpp"

#include <fstream>

#include "platform/fs/MacPaths.hpp"
#include "platform/security/Crypto.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::helper::testing {

namespace crypto = platform::security::crypto;

std::vector<std::string> HelperTest::takeWrites() {
    std::vector<std::string> writes;
    for (const auto& request : smc().requests()) {
        if (request.command != static_cast<std::uint8_t>(smc::SMCCommand::writeKey)) continue;
        writes.push_back(request.key + "=" +
                         crypto::toHex(request.bytes, crypto::HexCase::lower, " "));
    }
    // Reads and other commands are dropped along with the writes, so the next call reports just
    // what came afterwards.
    smc().clearRequests();
    return writes;
}

std::filesystem::path HelperTest::macFile(std::string_view macPath) {
    return platform::macPath(macPath);
}

void touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).flush();
}

}  // namespace tw::helper::testing
