#pragma once

// Muting the sound while the screens are off and the Mac is kept awake, and restoring it. Only a
// mute we set is ever undone: a device the user muted stays muted.

#include <optional>
#include <string>

#include "platform/desktop/AudioOutput.hpp"

namespace tw::model {

class AudioMuter {
  public:
    explicit AudioMuter(platform::desktop::AudioOutput& output) : output_(output) {}

    // Mutes the default output unless it already is muted; remembers the device on success.
    void mute();
    // Unmutes the device we muted while it still exists and is still muted; a device that has
    // gone, or that the user unmuted meanwhile, is left alone. When the sound system cannot
    // answer, the next call tries again.
    void unmute();

    bool mutedByUs() const { return mutedDevice_.has_value(); }

  private:
    platform::desktop::AudioOutput& output_;
    std::optional<std::string> mutedDevice_;
};

}  // namespace tw::model
