/*
 * Exercises the muter that silences the default sound device while the screens are dark and gives
 * the sound back afterwards. Both tests drive it through a fake output whose device map, default
 * device and failure switches are changed between the calls to mute and unmute. The rule they pin
 * down is that unmuting undoes only what the muter itself did, on the device it did it to, and
 * that a failed undo is remembered so a later call can finish it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Tidewarden/model/system/AudioMuter.hpp"
#include "support/FakeAudioOutput.hpp"

namespace tw::model {
namespace {

using testing::FakeAudioOutput;

TEST(AudioMuterTest, Table) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioOutput&)> before;   // the state when the screens go dark
        std::function<void(FakeAudioOutput&)> between;  // what happens while they are dark
        std::map<std::string, bool> expected;           // after unmuting
        bool mutedByUsAfter;
    };
    const Case cases[] = {
        {"mute and restore", [](auto&) {}, [](auto&) {}, {{"speakers", false}}, false},
        {"the user had muted: left muted",
         [](auto& o) { o.devices["speakers"] = true; },
         [](auto&) {},
         {{"speakers", true}},
         false},
        {"default changed: the device we muted is restored, the new one untouched",
         [](auto&) {},
         [](auto& o) {
             // The new default is itself muted, so an unmute aimed at whatever is now the default
             // would turn it to false and fail the case.
             o.devices["headphones"] = true;
             o.defaultDevice = "headphones";
         },
         {{"speakers", false}, {"headphones", true}},
         false},
        {"the device we muted is gone",
         [](auto&) {},
         [](auto& o) {
             // Assigning the whole map drops the speakers; since the map is compared entire,
             // unmuting must not bring them back as a new entry.
             o.devices = {{"headphones", true}};
             o.defaultDevice = "headphones";
         },
         {{"headphones", true}},
         false},
        {"the user unmuted meanwhile",
         [](auto&) {},
         [](auto& o) { o.devices["speakers"] = false; },
         {{"speakers", false}},
         false},
        {"sound server gone while dark: kept to try again",
         [](auto&) {},
         [](auto& o) { o.unreachable = true; },
         {{"speakers", true}},
         true},
        {"unmute refused: kept to try again",
         [](auto&) {},
         [](auto& o) { o.refuseChanges = true; },
         {{"speakers", true}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioOutput output;
        c.before(output);
        AudioMuter muter(output);
        muter.mute();
        muter.mute();  // a second dark-screen event changes nothing
        c.between(output);
        muter.unmute();
        EXPECT_EQ(output.devices, c.expected);
        EXPECT_EQ(muter.mutedByUs(), c.mutedByUsAfter);
    }
}

TEST(AudioMuterTest, FailuresLeaveTheSoundAsItWasAndARetrySucceeds) {
    FakeAudioOutput output;
    output.refuseChanges = true;
    AudioMuter muter(output);
    muter.mute();
    EXPECT_FALSE(muter.mutedByUs());
    muter.unmute();
    // The refused mute is the one counted attempt; a second would mean unmute touched a device the
    // muter had never muted.
    EXPECT_EQ(output.changes, 1);  // nothing to undo

    output.refuseChanges = false;
    muter.mute();
    output.unreachable = true;
    muter.unmute();
    EXPECT_TRUE(output.devices["speakers"]);
    output.unreachable = false;
    muter.unmute();
    EXPECT_FALSE(output.devices["speakers"]);
    EXPECT_FALSE(muter.mutedByUs());
}

}  // namespace
}  // namespace tw::model
