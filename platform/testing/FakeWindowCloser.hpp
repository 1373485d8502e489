#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/apps/WindowCloser.hpp"

namespace tw::platform::apps {

// Windows per process as the test sets them; records which processes were asked.
class FakeWindowCloser final : public WindowCloser {
  public:
    int closeWindowsOf(std::int32_t pid) override {
        asked.push_back(pid);
        auto it = windows.find(pid);
        return it == windows.end() ? 0 : it->second;
    }

    std::map<std::int32_t, int> windows;
    std::vector<std::int32_t> asked;
};

}  // namespace tw::platform::apps
