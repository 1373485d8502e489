#pragma once

// Starting programs as another user than the tests', for the tests of the split layout (the
// Mac's root is uid 0, the application an ordinary user's): only root can, through setpriv.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::testing {

// Why this test cannot start programs as another user (to skip it with), or none when it can.
std::optional<std::string> whyNoOtherUsers();

// The command that runs `argv` as `user`, whose group is the same id, with no other groups;
// `options` are setpriv's own ("--no-new-privs").
std::vector<std::string> asOtherUser(uid_t user, const std::vector<std::string>& argv,
                                     const std::vector<std::string>& options = {});

}  // namespace tw::testing
