/*
 * Asks the sound server for its default sink and for a sink's mute switch, running `pactl` once
 * per question and reading the text it prints. Each question goes through pactl(), which sets the
 * time limit, and its output is used only after succeeded() accepts the run. No answer is kept
 * between calls, so a method always reports what the server says at that time; setMuted leans on
 * muteState to confirm its change.
 */
#include "platform/desktop/AudioOutput.hpp"

#include <sstream>

namespace tw::platform::desktop {

namespace {

bool succeeded(const process::Result& r) {
    return r.started && !r.timedOut && r.exitedNormally && r.terminationStatus == 0;
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

process::Result PactlAudioOutput::pactl(std::vector<std::string> arguments) {
    process::Request request;
    request.executable = "pactl";
    request.hostTool = true;
    request.arguments = std::move(arguments);
    request.timeout = timeout_;
    return runner_.run(request);
}

std::optional<std::string> PactlAudioOutput::defaultOutputDevice() {
    auto r = pactl({"get-default-sink"});
    if (!succeeded(r)) return std::nullopt;
    auto name = trimmed(r.output);
    if (name.empty()) return std::nullopt;
    return name;
}

MuteState PactlAudioOutput::muteState(const std::string& device) {
    // The sink list tells a device that is gone from a server that cannot answer.
    auto sinks = pactl({"list", "short", "sinks"});
    if (!succeeded(sinks)) return MuteState::failed;
    bool exists = false;
    std::istringstream lines(sinks.output);
    for (std::string line; std::getline(lines, line);) {
        // The index comes first and the name second: of "3 speakers module" only "speakers" is
        // compared with the device, and the rest is ignored.
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        exists = exists || name == device;
    }
    if (!exists) return MuteState::noDevice;

    auto mute = pactl({"get-sink-mute", device});
    if (!succeeded(mute)) return MuteState::failed;
    auto text = trimmed(mute.output);
    if (text == "Mute: yes") return MuteState::muted;
    if (text == "Mute: no") return MuteState::unmuted;
    // Any other text counts as failed, so a state is never guessed.
    return MuteState::failed;
}

bool PactlAudioOutput::setMuted(const std::string& device, bool muted) {
    if (!succeeded(pactl({"set-sink-mute", device, muted ? "1" : "0"}))) return false;
    // pactl exits 0 when the server took the request; read back to know it holds.
    return muteState(device) == (muted ? MuteState::muted : MuteState::unmuted);
}

}  // namespace tw::platform::desktop
