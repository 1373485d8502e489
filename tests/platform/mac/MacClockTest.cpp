#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/Log.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/mac/MacClockFile.hpp"
#include "support/ClockScenarios.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::mac {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Host = std::chrono::steady_clock;
using TimePoint = dispatch::Clock::TimePoint;
using tw::testing::writeFile;

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 5s) {
    auto deadline = Host::now() + timeout;
    while (!predicate()) {
        if (Host::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Every behaviour holds both ways the clock learns of a new line: told by the kernel, and (where
// the kernel cannot tell) looking at the file on every reading.
enum class Learns { fromTheKernel, byLooking };

class MacClockTest : public ::testing::TestWithParam<Learns> {
  protected:
    MacClockTest() { log::setConsoleEnabled(false); }
    ~MacClockTest() override { log::setConsoleEnabled(true); }

    fs::path file() const { return dir_.path() / "macsim.clock"; }
    bool told() const { return GetParam() == Learns::fromTheKernel; }

    // Told by the kernel, the clock never looks again by itself: were it still polling, an hour
    // would pass before it noticed anything.
    std::shared_ptr<MacClock> clock(uid_t owner = ::geteuid()) {
        return std::make_shared<MacClock>(
            MacClock::Options{file(), owner, told() ? std::chrono::milliseconds(1h) : 1ms, told()});
    }

    // A line as the daemon publishes it: the Mac at `mac` now, running at `speed`.
    MacClockLine line(TimePoint mac, double speed, bool manual = false) {
        MacClockLine l;
        l.hostBase = Host::now();
        l.macBase = mac;
        l.dateBase = Date(std::chrono::hours(24 * 365 * 40));
        l.speed = speed;
        l.manual = manual;
        l.generation = ++generation_;
        l.daemonPid = ::getpid();
        return l;
    }
    // Published; with a clock, once that clock follows it (a moment later, when its thread has
    // heard of it).
    void publish(const MacClockLine& l, const std::shared_ptr<MacClock>& following = nullptr) {
        publishMacClockLine(file(), l);
        if (!following) return;
        ASSERT_TRUE(eventually([&] { return following->followedLine() == l; }))
            << "the clock did not take the new line";
    }

    testing::TempDir dir_;
    std::uint64_t generation_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Learning, MacClockTest,
                         ::testing::Values(Learns::fromTheKernel, Learns::byLooking),
                         [](const ::testing::TestParamInfo<Learns>& info) {
                             return info.param == Learns::fromTheKernel ? "ToldByTheKernel"
                                                                        : "LookingOnEveryReading";
                         });

TEST_P(MacClockTest, FollowsThePublishedTimeAndDateAtTheMacsSpeed) {
    const TimePoint mac = Host::now() + 1000h;
    auto published = line(mac, 100);
    publish(published);
    auto c = clock();

    const auto before = Host::now();
    const TimePoint now = c->now();
    const Date date = c->date();
    const auto after = Host::now();
    EXPECT_TRUE(c->followsMac());
    EXPECT_GE(now, published.macTime(before));
    EXPECT_LE(now, published.macTime(after));
    EXPECT_GE(date, published.dateBase + (published.macTime(before) - mac));
    EXPECT_LE(date, published.dateBase + (published.macTime(after) - mac));

    // 20 ms of this machine's time are two seconds of the Mac's.
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(c->now() - now, 2s);
}

// A timer set on the Mac's time fires when the Mac's time gets there, however the speed changes
// while it waits: sooner after a speed-up, later after a slow-down, never before its time.
TEST_P(MacClockTest, APendingTimerIsReplannedWhenTheSpeedChanges) {
    publish(line(Host::now(), 1));
    auto c = clock();

    std::atomic<bool> fired{false};
    std::atomic<bool> early{false};
    const TimePoint due = c->now() + 60s;
    c->schedule(due, [&](dispatch::Clock::Hold) {
        early = c->now() < due;
        fired = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(fired);
    publish(line(c->now(), 10000), c);  // a minute of the Mac's time in 6 ms
    EXPECT_TRUE(eventually([&] { return fired.load(); }, 3s));
    EXPECT_FALSE(early);

    publish(line(c->now(), 10), c);
    std::atomic<bool> second{false};
    c->schedule(c->now() + 1s, [&](dispatch::Clock::Hold) { second = true; });
    publish(line(c->now(), 0.001),
            c);  // that second, due in 100 ms, now takes a quarter of an hour
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(second);
}

// The timer thread sleeps towards the earliest deadline it knows (at most until its next look at
// the Mac's line): a new earliest timer must reach it at once.
TEST_P(MacClockTest, ANewEarliestTimerFiresInTimeEvenAfterALaterOne) {
    auto c = std::make_shared<MacClock>(MacClock::Options{file(), ::geteuid(), 10s, told()});
    std::atomic<int> soon{0};
    const auto farOff = c->schedule(c->now() + 10s, [](dispatch::Clock::Hold) {});
    std::this_thread::sleep_for(50ms);  // the thread is asleep towards the far-off one
    c->schedule(c->now() + 20ms, [&](dispatch::Clock::Hold) { ++soon; });
    EXPECT_TRUE(eventually([&] { return soon == 1; }, 5s)) << "it waited for the later timer";
    c->cancel(farOff);
}

TEST_P(MacClockTest, TimersAroundACancelledEarliestOneAllFireInOrder) {
    auto c = std::make_shared<MacClock>(MacClock::Options{file(), ::geteuid(), 10s, told()});
    testing::expectTimersAroundACancelledEarliestOneFireInOrder(*c);
}

TEST_P(MacClockTest, ManualTimeStandsStillUntilAdvanced) {
    const TimePoint mac = Host::now() + 5h;
    publish(line(mac, 1, true));
    auto c = clock();
    std::atomic<bool> fired{false};
    c->schedule(mac + 1s, [&](dispatch::Clock::Hold) { fired = true; });

    EXPECT_EQ(c->now(), mac);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c->now(), mac);
    EXPECT_FALSE(fired);

    publish(line(mac + 2s, 1, true), c);  // an advance by two seconds
    EXPECT_TRUE(eventually([&] { return fired.load(); }));
    EXPECT_EQ(c->now(), mac + 2s);
}

// A clock file that is not the daemon's sound line is not followed: the clock keeps this
// machine's time, and says once which file and why.
TEST_P(MacClockTest, AMissingDamagedOrForeignFileLeavesThisMachinesClock) {
    struct Case {
        std::string name;
        std::function<void()> lay;
        std::string said;  // empty: nothing said
        uid_t owner = ::geteuid();
    };
    auto text = [&](std::string t) {
        return [this, t] {
            writeFile(file(), t);
            ::chmod(file().c_str(), 0644);
        };
    };
    const std::string sound = encodeMacClockLine(line(Host::now() + 1000h, 1));
    // A line whose daemon was killed: a process that has ended and been reaped.
    MacClockLine orphaned = line(Host::now() + 1000h, 1);
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    orphaned.daemonPid = ended;
    const std::vector<Case> cases = {
        {"missing", [] {}, ""},
        {"not JSON", text("speed 600\n"), "it is not JSON"},
        {"not an object", text("[1, 2]"), "it is not an object"},
        {"deeply nested", text(std::string(100, '[') + std::string(100, ']')), "nests more than"},
        {"another format", text(R"({"format": 2})"), "its format 2 is not one"},
        {"no speed",
         text(
             R"({"format":1,"generation":1,"daemonPid":1,"hostSteadyNanoseconds":1,"macSteadyNanoseconds":1,)"
             R"("macDateUnixNanoseconds":1,"manual":false})"),
         "speed is not a positive number"},
        {"zero speed",
         text(
             R"({"format":1,"generation":1,"daemonPid":1,"hostSteadyNanoseconds":1,"macSteadyNanoseconds":1,)"
             R"("macDateUnixNanoseconds":1,"speed":0,"manual":false})"),
         "speed is not a positive number"},
        {"a text for a number",
         text(
             R"({"format":1,"generation":1,"daemonPid":1,"hostSteadyNanoseconds":"1","macSteadyNanoseconds":1,)"
             R"("macDateUnixNanoseconds":1,"speed":1,"manual":false})"),
         "hostSteadyNanoseconds is not an integer"},
        {"manual not a flag",
         text(
             R"({"format":1,"generation":1,"daemonPid":1,"hostSteadyNanoseconds":1,"macSteadyNanoseconds":1,)"
             R"("macDateUnixNanoseconds":1,"speed":1,"manual":"yes"})"),
         "manual is not true or false"},
        {"too large", text(sound + std::string(5000, ' ')), "larger than 4096 bytes"},
        {"its daemon gone", text(encodeMacClockLine(orphaned)),
         "its daemon, process " + std::to_string(ended) + ", no longer runs"},
        {"no daemon",
         text(
             R"({"format":1,"generation":1,"daemonPid":0,"hostSteadyNanoseconds":1,"macSteadyNanoseconds":1,)"
             R"("macDateUnixNanoseconds":1,"speed":1,"manual":false})"),
         "daemonPid is not a process id"},
        {"someone else's", text(sound), "not to the Mac's root", ::geteuid() + 1},
        {"writable by others",
         [&] {
             writeFile(file(), sound);
             ::chmod(file().c_str(), 0666);
         },
         "others may write to it"},
        {"a link",
         [&] {
             writeFile(dir_.path() / "elsewhere", sound);
             fs::create_symlink(dir_.path() / "elsewhere", file());
         },
         "cannot be opened"},
        {"a folder", [&] { fs::create_directory(file()); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file());
        c.lay();
        log::Capture capture;
        auto mac = clock(c.owner);
        const auto before = Host::now();
        const TimePoint now = mac->now();
        EXPECT_GE(now, before);
        EXPECT_LE(now, Host::now());
        EXPECT_FALSE(mac->followsMac());
        const auto said = capture.messages("clock");
        if (c.said.empty()) {
            EXPECT_TRUE(said.empty());
        } else {
            ASSERT_EQ(said.size(), 1u) << "said once, however often the time is read";
            EXPECT_NE(said[0].find(file().string()), std::string::npos) << said[0];
            EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
        }
    }
}

// The same daemon's next line carries on from its own time. A reading taken just before it was
// published can be a moment ahead of it (the old, faster speed ran on until then): the clock
// waits that moment out and then follows the line exactly, so such moments never add up.
TEST_P(MacClockTest, TheSameDaemonsNextLineIsFollowedExactly) {
    publish(line(Host::now() + 10h, 600));
    auto c = clock();
    const TimePoint read = c->now();
    auto slower = line(read - 5ms, 1);  // 5 ms behind what was read
    publish(slower, c);
    EXPECT_GE(c->now(), read) << "never back";
    std::this_thread::sleep_for(20ms);
    const auto before = Host::now();
    const TimePoint now = c->now();
    const auto after = Host::now();
    EXPECT_GE(now, slower.macTime(before));
    EXPECT_LE(now, slower.macTime(after));
}

// The Mac's time never goes back for a program that reads it, whatever happens to the line: a
// daemon started again publishes an earlier time, a stopped one none at all.
TEST_P(MacClockTest, NeverGoesBackWhenTheLineChangesOrGoes) {
    publish(line(Host::now() + 10h, 1));
    auto c = clock();
    const TimePoint ahead = c->now();

    auto renewed = line(Host::now(), 1000);  // a new daemon, from this machine's time
    renewed.daemonPid = ::getppid();
    publish(renewed, c);
    const TimePoint restarted = c->now();
    EXPECT_GE(restarted, ahead);
    std::this_thread::sleep_for(10ms);
    EXPECT_GE(c->now() - restarted, 10s) << "and it runs on at the new speed";

    log::Capture capture;
    const TimePoint beforeGone = c->now();
    fs::remove(file());
    ASSERT_TRUE(eventually([&] { return !c->followsMac(); }));
    const TimePoint gone = c->now();
    EXPECT_GE(gone, beforeGone);
    EXPECT_TRUE(capture.contains("went away"));
    std::this_thread::sleep_for(10ms);
    const TimePoint later = c->now();
    EXPECT_GE(later - gone, 10ms);
    EXPECT_LT(later - gone, 5s) << "this machine's speed again";

    // A Mac further on than anything read so far is followed there at once.
    publish(line(later + 100h, 1), c);
    EXPECT_GE(c->now(), later + 100h);
}

// Whoever watches for a Mac that starts hears of a line of another daemon as soon as it is
// published, with nobody reading the time: not of the line found when watching began, nor of the
// same daemon's next line (a new speed), nor of anything once the watch has ended.
TEST_P(MacClockTest, TellsOfAMacThatStartsAgainAndOfNothingElse) {
    publish(line(Host::now(), 1));
    auto c = clock();
    std::atomic<int> told{0};
    auto watching = c->observeMacStarts([&] { ++told; });

    publish(line(Host::now(), 600), c);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(told, 0) << "the same daemon at another speed";

    auto renewed = line(Host::now(), 1);
    renewed.daemonPid = ::getppid();
    publishMacClockLine(file(), renewed);
    EXPECT_TRUE(eventually([&] { return told == 1; }));

    // Stopped, and started again as another daemon.
    fs::remove(file());
    ASSERT_TRUE(eventually([&] { return !c->followsMac(); }));
    publishMacClockLine(file(), line(Host::now(), 1));
    EXPECT_TRUE(eventually([&] { return told == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(told, 2) << "told once";

    watching.cancel();
    auto later = line(Host::now(), 1);
    later.daemonPid = ::getppid();
    publish(later, c);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(told, 2);
}

// A Mac that stops keeps its date running at real time, as its daemon takes it up again at the
// next start: a Mac that ran fast is hours or days away from this machine's date, and taking that
// date while the Mac is stopped would move every program's calendar there and back. A Mac started
// again is followed to whatever date it publishes.
TEST_P(MacClockTest, TheMacsDateRunsOnAtRealTimeWhileItsLineIsGone) {
    publish(line(Host::now() + 10h, 600));
    auto c = clock();
    const Date running = c->date();
    ASSERT_GT(std::chrono::system_clock::now() - running, 24h * 365) << "a date far from ours";

    fs::remove(file());
    ASSERT_TRUE(eventually([&] { return !c->followsMac(); }));
    const Date stopped = c->date();
    EXPECT_GE(stopped, running);
    EXPECT_LT(stopped - running, 1h) << "where the Mac stood, not this machine's date";
    std::this_thread::sleep_for(20ms);
    const Date later = c->date();
    EXPECT_GE(later - stopped, 20ms);
    EXPECT_LT(later - stopped, 5s) << "at real time";

    auto moved = line(Host::now(), 1);
    moved.dateBase = running - 24h;
    publish(moved, c);
    EXPECT_LT(c->date(), running) << "the next Mac's own date, a day back";
}

// A daemon that is killed leaves its line behind. The clock hears of its end (told by the
// kernel even while the process is not reaped yet) and goes over to this machine's time, so a
// timer set under the dead Mac's manual time, which nothing would ever advance, still fires.
TEST_P(MacClockTest, LeavesALineWhoseDaemonEndsAndItsTimersFireOnThisMachinesTime) {
    for (const bool reaped : {true, false}) {
        // Looking at the file, the clock asks with signal 0, which a process not yet reaped
        // still answers.
        if (!reaped && !told()) continue;
        SCOPED_TRACE(reaped ? "reaped" : "not yet reaped");
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        pid_t daemon = ::fork();
        ASSERT_GE(daemon, 0);
        if (daemon == 0) {
            char byte;
            ::close(gate[1]);
            [[maybe_unused]] auto n = ::read(gate[0], &byte, 1);
            ::_exit(0);
        }
        ::close(gate[0]);
        auto c = clock();
        const TimePoint mac = Host::now() + 5h;
        auto standing = line(mac, 1, true);
        standing.daemonPid = daemon;
        publish(standing, c);
        std::atomic<bool> fired{false};
        c->schedule(mac + 200ms, [&](dispatch::Clock::Hold) { fired = true; });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(fired) << "the Mac's time stands still";

        log::Capture capture;
        ::close(gate[1]);  // the daemon ends
        if (reaped) {
            ASSERT_EQ(::waitpid(daemon, nullptr, 0), daemon);
        }
        EXPECT_TRUE(eventually([&] { return !c->followsMac(); }));
        EXPECT_TRUE(capture.contains("process " + std::to_string(daemon) + ", no longer runs"));
        EXPECT_TRUE(eventually([&] { return fired.load(); }));
        EXPECT_GE(c->now(), mac + 200ms) << "never back";
        if (!reaped) ::waitpid(daemon, nullptr, 0);
    }
}

// The Mac's disk laid out afresh takes the folder with it; the clock follows the file in the new
// folder as it followed the old.
TEST_P(MacClockTest, FollowsTheFileInAFolderMadeAgain) {
    const TimePoint mac = Host::now() + 5h;
    publish(line(mac, 1, true));
    auto c = clock();
    ASSERT_TRUE(c->followsMac());
    std::atomic<bool> fired{false};
    c->schedule(mac + 10s, [&](dispatch::Clock::Hold) { fired = true; });

    fs::remove_all(dir_.path());
    ASSERT_TRUE(eventually([&] { return !c->followsMac(); }));
    fs::create_directory(dir_.path());
    publish(line(mac + 1s, 1, true), c);
    EXPECT_FALSE(fired);
    publish(line(mac + 10s, 1, true), c);
    EXPECT_TRUE(eventually([&] { return fired.load(); }));
}

}  // namespace
}  // namespace tw::platform::mac
