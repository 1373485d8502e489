#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/process/Process.hpp"

// Stand-in for the sound system's output devices: which one is the default, and its mute switch.
// On the Linux desktop it is the PulseAudio (or PipeWire) server, asked through `pactl`.
namespace tw::platform::desktop {

enum class MuteState { unmuted, muted, noDevice, failed };

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // The device sound goes to now; none when it cannot be read.
    virtual std::optional<std::string> defaultOutputDevice() = 0;
    // `noDevice` when the device no longer exists, `failed` when the sound system cannot tell.
    virtual MuteState muteState(const std::string& device) = 0;
    // True when the sound system confirmed the change.
    virtual bool setMuted(const std::string& device, bool muted) = 0;
};

// This machine's sound server through `pactl`, each call stopped after `timeout` so a hung
// server cannot hold the caller.
class PactlAudioOutput final : public AudioOutput {
  public:
    explicit PactlAudioOutput(process::ProcessRunner& runner = process::systemProcessRunner(),
                              std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : runner_(runner), timeout_(timeout) {}

    std::optional<std::string> defaultOutputDevice() override;
    MuteState muteState(const std::string& device) override;
    bool setMuted(const std::string& device, bool muted) override;

  private:
    process::Result pactl(std::vector<std::string> arguments);

    process::ProcessRunner& runner_;
    std::chrono::milliseconds timeout_;
};

}  // namespace tw::platform::desktop
