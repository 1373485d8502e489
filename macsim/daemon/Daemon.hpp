#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macsim/Machine.hpp"
#include "macsim/RequestRouter.hpp"

// The simulated Mac as a daemon: one process, one event loop, every state change serialised on
// it. It listens on the client socket inside the Mac's root (our programs and the Mac's tools)
// and on the control socket (macsim ctl), advances the physics in real time, and pushes
// notifications to subscribers.
namespace tw::macsim {

class Daemon;

// Another service of the Mac (launchd, ...) living in the daemon. It is attached once, before
// the sockets open, and may register request handlers with the router, watch descriptors, run
// timers and start children whose exits it hears about. Everything runs on the loop's thread.
class DaemonModule {
  public:
    virtual ~DaemonModule() = default;
    virtual void attach(Daemon& daemon) = 0;
    // The daemon is about to stop (the loop still runs this call).
    virtual void shutdown() {}
};

struct DaemonOptions {
    std::filesystem::path root;
    // Real-time interval of the physics tick.
    std::chrono::milliseconds tick{1000};
    // Where notable changes are reported for a person watching; null for silence.
    std::FILE* activityLog = nullptr;
};

class Daemon {
  public:
    Daemon(MachineConfig config, DaemonOptions options);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    Machine& machine() { return *machine_; }
    RequestRouter& router() { return *router_; }
    const std::filesystem::path& root() const { return options_.root; }

    void addModule(std::unique_ptr<DaemonModule> module);

    // Calls `handler` whenever `fd` is readable; the daemon does not own `fd`.
    void watch(int fd, std::function<void()> handler);
    void unwatch(int fd);
    // Calls `handler` every `interval` of real time.
    void every(std::chrono::milliseconds interval, std::function<void()> handler);

    // Takes up the state a previous run left, opens both sockets and writes the pid file;
    // throws tw::Error with a sentence when it cannot (another daemon serves this root, a path
    // is too long, ...). The state is saved whenever it changed (at most once a second) and when
    // the loop ends.
    void open();
    // Runs the loop until stop(), a "stop" request or SIGTERM/SIGINT (SIGHUP too, unless it was
    // started with hangups ignored); answers the exit code.
    int run();
    // Asks the loop to end; safe from any thread.
    void stop();

    // The paths of the two sockets for a root.
    static std::filesystem::path clientSocketPath(const std::filesystem::path& root);
    static std::filesystem::path controlSocketPath(const std::filesystem::path& root);
    // Where the Mac's lasting state is kept between runs (see Machine::savedState).
    static std::filesystem::path stateFilePath(const std::filesystem::path& root);
    // Where the Mac's clock is published for the programs on the Mac.
    static std::filesystem::path clockFilePath(const std::filesystem::path& root);

  private:
    struct Connection;
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::chrono::milliseconds interval;
        std::function<void()> handler;
    };

    void acceptOn(int listener, Channel channel);
    void readFrom(Connection& connection);
    void writeTo(Connection& connection);
    void handleFrame(Connection& connection, const std::string& frame);
    void send(Connection& connection, const OrderedJson& message);
    // A peer that lets more than the daemon keeps for it pile up is dropped.
    void dropIfOverfull(Connection& connection);
    void publishEvents();
    void tick();
    void reportActivity();
    // Writes out buffered activity lines: now, or when the last flush is a second old.
    void flushActivity(bool now);
    void readSignals();
    void closeConnection(int fd);
    // Adds `fd` to the descriptors the loop waits on (or changes what it waits for).
    void setInterest(int fd, std::uint32_t events, bool known);
    void dropInterest(int fd);
    // Before each wait: the listeners while there is room for connections, and room to write
    // for the connections whose output waits.
    void armForRound();
    void cleanUp();
    void restoreSavedState();
    // Takes up the Mac's date where the saved state left it (see saveState).
    void restoreClock(const OrderedJson& state);
    // `stopping`: the last save of this run, which says so, so that the next run knows the date
    // it holds is the one the Mac stopped at.
    void saveState(bool stopping = false);
    void saveIfDue();
    // The Mac's date now: its calendar at the origin, moved on by the simulated time since and by
    // every date move.
    std::chrono::system_clock::time_point macDate() const;
    void publishClockIfChanged();

    MachineConfig configCopy_;
    DaemonOptions options_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<RequestRouter> router_;
    std::vector<std::unique_ptr<DaemonModule>> modules_;

    int clientListener_ = -1;
    int controlListener_ = -1;
    int signalFd_ = -1;
    int wakeFd_ = -1;
    bool opened_ = false;
    std::atomic<bool> stopping_ = false;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::map<int, std::function<void()>> watched_;
    int epollFd_ = -1;
    bool listenersArmed_ = false;
    std::vector<Timer> timers_;
    std::string lastActivity_;
    bool activityLive_ = false;  // the activity log is a terminal
    bool activityPending_ = false;
    std::chrono::steady_clock::time_point lastActivityFlush_{};
    std::string lastSaved_;
    // The last saved state without its clock, and when the clock was last saved: a date that
    // moved on alone is saved only now and then.
    std::string lastSavedMachine_;
    std::uint64_t lastSavedClockGeneration_ = 0;
    std::chrono::steady_clock::time_point lastClockSave_{};
    std::chrono::steady_clock::time_point lastSaveAttempt_{};
    // The Mac's calendar when the simulated time was 0: this machine's date for a new Mac, or
    // where a Mac that ran before stopped, moved on by the time it was off.
    std::chrono::system_clock::time_point dateAtOrigin_{};
    std::optional<std::uint64_t> publishedClock_;
    std::uint64_t clockGeneration_ = 0;
};

}  // namespace tw::macsim
