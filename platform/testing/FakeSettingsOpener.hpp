#pragma once

#include <vector>

#include "platform/desktop/SettingsOpener.hpp"

namespace tw::platform::desktop {

// An opener that records what was asked and answers as told, for tests.
class FakeSettingsOpener final : public SettingsOpener {
  public:
    bool openNotificationSettings() override {
        opened.push_back(SettingsPane::notifications);
        return found;
    }
    bool openPowerSettings() override {
        opened.push_back(SettingsPane::power);
        return found;
    }

    bool found = true;
    std::vector<SettingsPane> opened;
};

}  // namespace tw::platform::desktop
