#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Clock.hpp"
#include "platform/mac/MacClockFile.hpp"
#include "platform/observe/Published.hpp"

// The clock of every program on the simulated Mac: the Mac's own time, which runs at real time
// times the Mac's speed, or stands still under manual time, as its daemon publishes it
// (platform/mac/MacClockFile.hpp). A 15-second watchdog and a 90-second timeout then last what
// they last on a Mac, against a battery that drains at the Mac's speed.
namespace tw::platform::mac {

class MacClock final : public dispatch::Clock {
  public:
    struct Options {
        // This machine's path of the published line.
        std::filesystem::path file;
        // Who must own the file: the Mac's root. A file of anyone else's is not followed.
        uid_t owner = 0;
        // Only while the file is looked at on every reading: how often it is read even if it
        // looks unchanged, and how soon a pending timer notices a new line.
        std::chrono::milliseconds recheck{20};
        // Whether the kernel tells the clock of a new line (inotify on the file's folder, a
        // pidfd on the line's daemon), so that the file is read only after it changed. Off, or
        // where the kernel cannot tell, the file is looked at on every reading instead.
        bool watch = true;
    };

    explicit MacClock(Options options);
    ~MacClock() override;
    MacClock(const MacClock&) = delete;
    MacClock& operator=(const MacClock&) = delete;

    // The clock of the Mac this process runs on; one for the process, never destroyed.
    // Answers none when this process has no Mac (no root given): it then has only the
    // system's clock.
    static std::shared_ptr<MacClock> ofThisMac();

    // The Mac's time while a sound line is published, else this machine's steady time. Never
    // goes back: where a new line would put the time earlier (the Mac's daemon started again,
    // the line went away) the clock carries on from where it stood.
    TimePoint now() const override;
    // The Mac's date: the date at the line's base moved on by the Mac's time since. Without a
    // line, the date the last line followed had when it went, moved on at real time; this
    // machine's date when no line was ever followed.
    Date date() const override;
    // Fires when the Mac's time reaches `deadline`; a new speed or an advance re-plans it.
    std::uint64_t schedule(TimePoint deadline, std::function<void(Hold)> fire) override;
    void cancel(std::uint64_t token) override;

    // Calls `tell` on the clock's thread whenever a line of another daemon than the one followed
    // before is taken: the Mac started (again). The line followed when observing begins is not
    // told. A call under way may still run once the subscription has ended.
    [[nodiscard]] observe::Subscription observeMacStarts(std::function<void()> tell);

    // Whether a published line is followed right now.
    bool followsMac() const;
    // The published line followed right now, if any. A new line is followed a moment after it
    // is published: as soon as the clock's thread hears of it.
    std::optional<MacClockLine> followedLine() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Makes the Mac's clock the default clock of this process (queues, timers and the executors that
// ask for the default clock), when the process runs on a simulated Mac.
void useMacClock();

}  // namespace tw::platform::mac
