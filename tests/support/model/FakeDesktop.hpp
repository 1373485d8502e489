#pragma once

// The desktop seams the model uses beside the window router, played in memory: the login item,
// the Trash, the screen lock and the application host.

#include <filesystem>
#include <string>
#include <vector>

#include "Tidewarden/model/host/ApplicationHost.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "platform/desktop/LoginItem.hpp"
#include "platform/desktop/ScreenLock.hpp"
#include "platform/desktop/Trash.hpp"

namespace tw::testing {

// A login item that is registered or not; registering and unregistering fail with a chosen
// sentence.
class FakeLoginItem final : public platform::desktop::LoginItem {
  public:
    platform::desktop::LoginItemStatus status() const override { return state; }
    std::string registerItem() override {
        ++registrations;
        if (!registerError.empty()) return registerError;
        state = platform::desktop::LoginItemStatus::enabled;
        return {};
    }
    std::string unregisterItem() override {
        ++unregistrations;
        if (!unregisterError.empty()) return unregisterError;
        state = platform::desktop::LoginItemStatus::notRegistered;
        return {};
    }

    platform::desktop::LoginItemStatus state = platform::desktop::LoginItemStatus::notRegistered;
    std::string registerError;
    std::string unregisterError;
    int registrations = 0;
    int unregistrations = 0;
};

// Notes what it was asked to move; fails with `error` when set.
class FakeTrash final : public platform::desktop::Trash {
  public:
    std::string moveToTrash(const std::filesystem::path& item) override {
        asked.push_back(item);
        return error;
    }
    std::vector<std::filesystem::path> asked;
    std::string error;
};

class FakeScreenLock final : public platform::desktop::ScreenLock {
  public:
    void lockNow() override { ++locks; }
    int locks = 0;
};

// The running application: records appearances, activations and quit requests.
class FakeApplicationHost final : public model::ApplicationHost {
  public:
    void setAppearance(model::AppearanceMode mode) override { appearances.push_back(mode); }
    void activate() override { ++activations; }
    void requestTermination() override { ++terminationRequests; }
    std::filesystem::path bundlePath() const override { return bundle; }

    std::vector<model::AppearanceMode> appearances;
    int activations = 0;
    int terminationRequests = 0;
    std::filesystem::path bundle = "/Applications/Tidewarden.app";
};

}  // namespace tw::testing
