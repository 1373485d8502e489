#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/apps/WindowCloser.hpp"

namespace tw::platform::apps {

// Windows per process as the test sets them; records which processes were asked. With `asks`
// false it stands for a window system that cannot name a window's process: nothing is asked.
class FakeWindowCloser final : public WindowCloser {
  public:
    int closeWindowsOf(std::int32_t pid) override {
        asked.push_back(pid);
        if (!asks) return 0;
        auto it = windows.find(pid);
        return it == windows.end() ? 0 : it->second;
    }
    bool canAsk() const override { return asks; }

    std::map<std::int32_t, int> windows;
    std::vector<std::int32_t> asked;
    bool asks = true;
};

}  // namespace tw::platform::apps
