/*
 * Mutes the default output device and later unmutes that same device, even if the default has
 * changed meanwhile. mutedDevice_ links the two calls: it is set only after a successful mute, so
 * unmute leaves other mutes alone.
 */
#include "Tidewarden/model/system/AudioMuter.hpp"

#include "platform/log/Log.hpp"

namespace tw::model {

namespace {

using platform::desktop::MuteState;

const platform::log::Logger& audioLogger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "audio");
    return logger;
}

}  // namespace

void AudioMuter::mute() {
    if (mutedDevice_) return;
    auto device = output_.defaultOutputDevice();
    if (!device) return;
    // A mute the user set is never taken over.
    if (output_.muteState(*device) != MuteState::unmuted) return;
    if (output_.setMuted(*device, true)) {
        mutedDevice_ = *device;
    } else {
        audioLogger().error("could not mute " + *device);
    }
}

void AudioMuter::unmute() {
    if (!mutedDevice_) return;
    switch (output_.muteState(*mutedDevice_)) {
        // The state is unknown, so the device stays remembered and a later unmute can try again;
        // until then mute does nothing.
        case MuteState::failed:
            return;
        case MuteState::noDevice:
        case MuteState::unmuted:
            mutedDevice_.reset();
            return;
        case MuteState::muted:
            break;
    }
    if (output_.setMuted(*mutedDevice_, false)) {
        mutedDevice_.reset();
    } else {
        audioLogger().error("could not unmute " + *mutedDevice_);
    }
}

}  // namespace tw::model
