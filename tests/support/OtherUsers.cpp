/*
 * Builds the setpriv command line that switches user before it runs a program, and checks
 * beforehand that this process may and can do so; nothing is started here.
 */
#include "support/OtherUsers.hpp"

#include <unistd.h>

#include <filesystem>

namespace tw::testing {

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

}  // namespace

std::optional<std::string> whyNoOtherUsers() {
    if (::geteuid() != 0) return "only root can start programs as another user";
    if (!std::filesystem::exists(kSetpriv))
        return "setpriv (util-linux) is missing: scripts/setup installs it.";
    return std::nullopt;
}

std::vector<std::string> asOtherUser(uid_t user, const std::vector<std::string>& argv,
                                     const std::vector<std::string>& options) {
    const std::string id = std::to_string(user);
    std::vector<std::string> command{kSetpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    command.insert(command.end(), options.begin(), options.end());
    // Ends setpriv's own options, so what follows is the program even if it begins with a dash.
    // User 501 running "id" gives: --reuid=501 --regid=501 --clear-groups -- id.
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

}  // namespace tw::testing
