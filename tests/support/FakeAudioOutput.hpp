#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/desktop/AudioOutput.hpp"

namespace tw::testing {

// Output devices in memory: name -> muted. `unreachable` plays a sound server that does not
// answer; `refuseChanges` one that takes no mute change.
class FakeAudioOutput final : public platform::desktop::AudioOutput {
  public:
    using MuteState = platform::desktop::MuteState;

    std::optional<std::string> defaultOutputDevice() override {
        if (unreachable || !devices.contains(defaultDevice)) return std::nullopt;
        return defaultDevice;
    }
    MuteState muteState(const std::string& device) override {
        if (unreachable) return MuteState::failed;
        auto it = devices.find(device);
        if (it == devices.end()) return MuteState::noDevice;
        return it->second ? MuteState::muted : MuteState::unmuted;
    }
    bool setMuted(const std::string& device, bool muted) override {
        ++changes;
        if (unreachable || refuseChanges || !devices.contains(device)) return false;
        devices[device] = muted;
        return true;
    }

    std::map<std::string, bool> devices{{"speakers", false}};
    std::string defaultDevice = "speakers";
    bool unreachable = false;
    bool refuseChanges = false;
    int changes = 0;
};

}  // namespace tw::testing
