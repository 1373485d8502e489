/*
 * Checks how PactlAudioOutput reads and sets the mute state of sinks through pactl command lines.
 * Two tests put a scripted process runner under it: each run is looked up by its argument list,
 * and a list missing from the table ends normally with status 1. Editing the table between calls
 * plays a server whose answers change, so the order of edits and calls matters. The remaining
 * tests use the real process runner, one on a machine without a sound server and one for host
 * tools in general.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/desktop/AudioOutput.hpp"
#include "platform/testing/FakeProcessRunner.hpp"

namespace tw::platform::desktop {
namespace {

using process::Request;
using process::Result;

// A pactl that answers from a table of argument lists and records what it was asked.
struct ScriptedPactl {
    // The key is the whole argument list without the executable, so a command that differs in a
    // single word finds no answer and fails.
    std::map<std::vector<std::string>, Result> answers;
    std::vector<Request> asked;
    // The handler holds a pointer to this object, so a ScriptedPactl has to stay where it was
    // built.
    process::FakeProcessRunner runner{[this](const Request& r) {
        asked.push_back(r);
        auto it = answers.find(r.arguments);
        if (it != answers.end()) return it->second;
        Result failed;
        failed.started = true;
        failed.exitedNormally = true;
        failed.terminationStatus = 1;
        return failed;
    }};
};

Result said(std::string output) {
    Result r;
    r.started = true;
    r.exitedNormally = true;
    r.terminationStatus = 0;
    r.output = std::move(output);
    return r;
}

const std::string kSinks =
    "0\talsa_output.pci.analog-stereo\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tSUSPENDED\n"
    "1\tbluez_sink.headset\tmodule-bluez5-device.c\ts16le 2ch 48000Hz\tRUNNING\n";

TEST(PactlAudioOutputTest, ReadsTheDefaultAndTellsAGoneDeviceFromASilentServer) {
    ScriptedPactl pactl;
    pactl.answers[{"get-default-sink"}] = said("bluez_sink.headset\n");
    pactl.answers[{"list", "short", "sinks"}] = said(kSinks);
    pactl.answers[{"get-sink-mute", "bluez_sink.headset"}] = said("Mute: yes\n");
    pactl.answers[{"get-sink-mute", "alsa_output.pci.analog-stereo"}] = said("Mute: no\n");
    PactlAudioOutput output(pactl.runner, std::chrono::milliseconds(1500));

    EXPECT_EQ(output.defaultOutputDevice(), "bluez_sink.headset");
    EXPECT_EQ(output.muteState("bluez_sink.headset"), MuteState::muted);
    EXPECT_EQ(output.muteState("alsa_output.pci.analog-stereo"), MuteState::unmuted);
    // The server lists its sinks and this one is not among them, which is a different answer from
    // a command that failed.
    EXPECT_EQ(output.muteState("usb_sink"), MuteState::noDevice);
    for (const auto& r : pactl.asked) {
        EXPECT_EQ(r.executable, "pactl");
        EXPECT_TRUE(r.hostTool);
        EXPECT_EQ(r.timeout, std::chrono::milliseconds(1500));
    }

    // The output is complete and the exit status is 0, yet the timeout alone must make the query
    // fail.
    Result late = said(kSinks);
    late.timedOut = true;
    pactl.answers[{"list", "short", "sinks"}] = late;
    EXPECT_EQ(output.muteState("bluez_sink.headset"), MuteState::failed);
    pactl.answers[{"list", "short", "sinks"}] = said(kSinks);
    // An answer in another language matches neither "Mute: yes" nor "Mute: no", and it must read
    // as a failure instead of as unmuted.
    pactl.answers[{"get-sink-mute", "bluez_sink.headset"}] = said("Stummschaltung: ja\n");
    EXPECT_EQ(output.muteState("bluez_sink.headset"), MuteState::failed);
    pactl.answers.erase({"get-default-sink"});
    EXPECT_EQ(output.defaultOutputDevice(), std::nullopt);
}

TEST(PactlAudioOutputTest, AChangeCountsOnlyWhenReadBack) {
    ScriptedPactl pactl;
    pactl.answers[{"list", "short", "sinks"}] = said(kSinks);
    pactl.answers[{"set-sink-mute", "bluez_sink.headset", "1"}] = said("");
    pactl.answers[{"get-sink-mute", "bluez_sink.headset"}] = said("Mute: no\n");
    PactlAudioOutput output(pactl.runner);
    EXPECT_FALSE(output.setMuted("bluez_sink.headset", true));  // accepted but did not hold
    // The set command's answer stays the same; only the state read back changes, and the result
    // changes with it.
    pactl.answers[{"get-sink-mute", "bluez_sink.headset"}] = said("Mute: yes\n");
    EXPECT_TRUE(output.setMuted("bluez_sink.headset", true));
    // The table has no entry for the argument "0", so the set command exits with status 1.
    EXPECT_FALSE(output.setMuted("bluez_sink.headset", false));  // the server refused
}

TEST(PactlAudioOutputTest, WithoutASoundServerEverythingIsUnavailable) {
    // This machine's pactl, if installed, with no server to talk to (or no pactl at all).
    process::SystemProcessRunner runner;
    PactlAudioOutput output(runner, std::chrono::seconds(5));
    // Either variable could lead pactl to a running server, and then the failures expected below
    // would not hold.
    if (std::getenv("PULSE_SERVER") || std::getenv("XDG_RUNTIME_DIR")) {
        GTEST_SKIP() << "a sound server may be running here";
    }
    EXPECT_EQ(output.muteState("any"), MuteState::failed);
    EXPECT_FALSE(output.setMuted("any", true));
}

TEST(HostToolTest, RunsAProgramOfThisMachineOrSaysItIsMissing) {
    process::SystemProcessRunner runner;
    Request request;
    request.hostTool = true;
    request.executable = "echo";
    request.arguments = {"hello"};
    auto r = runner.run(request);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.output, "hello\n");

    // A missing program is reported in the result, with a sentence in startError, and not by an
    // exception.
    request.executable = "tw-no-such-program";
    r = runner.run(request);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.startError, "The program \"tw-no-such-program\" is not installed.");
}

}  // namespace
}  // namespace tw::platform::desktop
