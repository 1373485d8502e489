/*
 * Runs a real Daemon on a second thread over a temporary root folder and talks to it as its
 * clients do, through the client socket, the control socket and the clock file. The fixture's
 * start makes the folder and calls launch, which returns once the sockets are open; restart and
 * several tests stop, join and destroy the daemon before they launch it again on the same folder.
 * Tests change the Mac through control and read it back through state, so a check covers framing,
 * routing and the machine together.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "macsim/MacDisk.hpp"
#include "macsim/daemon/Daemon.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacClockFile.hpp"
#include "platform/mac/MacHardware.hpp"
#include "platform/mac/Wire.hpp"
#include "platform/notify/Notify.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::macsim {
namespace {

namespace fs = std::filesystem;

// A daemon on its own thread, serving a temporary root.
class DaemonTest : public ::testing::Test {
  protected:
    void start(uid_t rootUid) {
        // mkdtemp writes into the array. The folder sits directly in /tmp because a Unix socket's
        // path has room for only about a hundred bytes, which a long temporary folder could use
        // up.
        char pattern[] = "/tmp/twd-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::chmod(root.c_str(), 0755);  // a forked child of another uid must reach the client socket
        launch(rootUid);
    }

    // The root folder stays, so the new daemon finds what the old one saved. run() works on the
    // object until the thread ends, so the join has to come before the reset. The Mac's root is
    // this test's user afterwards, whatever start was given.
    void restart() {
        daemon->stop();
        thread.join();
        daemon.reset();
        launch(::getuid());
    }

    // The previous thread must have been joined: assigning to a std::thread that is still joinable
    // ends the process.
    void launch(uid_t rootUid) {
        MachineConfig config;
        config.profile = *findProfile(profiles::appleSilicon);
        config.rootUid = rootUid;
        config.manualTime = true;
        // This reads config.profile and so has to come before config is moved into the daemon. It
        // also runs on a restart, over a folder that already holds a disk.
        installMacDisk(root, config.profile, std::nullopt);
        DaemonOptions options;
        options.root = root;
        options.tick = std::chrono::milliseconds(50);
        daemon = std::make_unique<Daemon>(std::move(config), options);
        // The promise carries the outcome of open() to the test's thread. Without it a test could
        // connect before the sockets exist, and an exception from open() would leave the thread
        // and end the process.
        std::promise<void> opened;
        auto ready = opened.get_future();
        thread = std::thread([this, opened = std::move(opened)]() mutable {
            try {
                daemon->open();
                opened.set_value();
            } catch (...) {
                opened.set_exception(std::current_exception());
                return;
            }
            daemon->run();
        });
        ready.get();
        platform::setMacRoot(root);
        transport =
            std::make_shared<platform::mac::SocketTransport>(Daemon::clientSocketPath(root));
    }

    void TearDown() override {
        // This has to cope with a test that was skipped before start, one whose open() failed and
        // one that has joined the thread itself, hence the checks. The folder goes last, after the
        // daemon that works in it.
        if (daemon) daemon->stop();
        if (thread.joinable()) thread.join();
        daemon.reset();
        platform::setMacRoot(std::nullopt);
        if (!root.empty()) fs::remove_all(root);
    }

    int connectTo(const fs::path& socket) {
        return platform::mac::connectUnixSocket(socket.string(), std::chrono::milliseconds(3000));
    }

    // Each call uses a connection of its own. If the daemon closes it without a reply the result
    // is a null value, on which value("ok", false) throws, so a lost reply fails the test rather
    // than passing as a refusal.
    OrderedJson control(const OrderedJson& request) {
        int fd = connectTo(Daemon::controlSocketPath(root));
        platform::mac::writeFrame(fd, request.dump());
        auto reply = platform::mac::readFrame(fd);
        ::close(fd);
        return reply ? OrderedJson::parse(*reply) : OrderedJson();
    }

    // The time is left out so that two snapshots taken at different moments can be compared whole.
    OrderedJson state() {
        OrderedJson s = control({{"op", "status"}})["status"];
        s.erase("time");
        return s;
    }

    // The Mac's date as the programs on the Mac read it: from the published clock line.
    Date macDate() {
        std::ifstream in(Daemon::clockFilePath(root));
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        std::string problem;
        auto line = platform::mac::parseMacClockLine(text, problem);
        EXPECT_TRUE(line) << problem;
        return line ? line->date(std::chrono::steady_clock::now()) : Date{};
    }

    fs::path root;
    std::unique_ptr<Daemon> daemon;
    std::thread thread;
    std::shared_ptr<platform::mac::Transport> transport;
};

// The four-byte length in front of a frame, most significant byte first: 100 gives 00 00 00 64 in
// hex. Tests build it by hand to claim lengths that do not match what follows.
std::string header(std::uint32_t n) {
    return {char(n >> 24), char((n >> 16) & 0xff), char((n >> 8) & 0xff), char(n & 0xff)};
}

std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// MSG_NOSIGNAL turns a send to a closed connection into an error that the assertion reports;
// otherwise SIGPIPE would end the whole test program.
void sendRaw(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// What the daemon does with one connection's bad input: answers with an error and keeps the
// connection, or closes it.
TEST_F(DaemonTest, BadInputOnEitherSocketIsAnsweredOrClosedAndChangesNothing) {
    start(::getuid());
    const OrderedJson before = state();
    struct Case {
        std::string what;
        std::string bytes;
        bool closes;
    };
    auto frame = [](const std::string& payload) {
        return header(std::uint32_t(payload.size())) + payload;
    };
    // A bad length closes the connection, because the start of the next frame can no longer be
    // found. A bad payload does not: its length was right, so the next frame starts where
    // expected. The binary row gives its size, 3, since its first byte is a NUL that would end a C
    // string. In the last row the outer object is level 1 and the 64 arrays inside reach level 65.
    std::vector<Case> cases = {
        {"zero length", header(0), true},
        {"oversized length", header(0x7fffffff), true},
        {"just above the cap", header(platform::mac::kMaxFrameBytes + 1), true},
        {"not JSON", frame("{\"op\": "), false},
        {"not an object", frame("[1,2,3]"), false},
        {"unknown operation", frame(R"({"op":"erase.everything"})"), false},
        {"wrong types", frame(R"({"op":"level","percent":"lots"})"), false},
        {"binary junk", frame(std::string("\x00\xff\xfe", 3)), false},
        // 100 KB that a recursive copy of the arguments would need tens of thousands of frames for.
        {"arguments nested 50,000 deep",
         frame(R"({"op":"objc.send","object":1,"selector":"x","args":)" + nestedArrays(50000) +
               "}"),
         false},
        {"preferences nested 50,000 deep",
         frame(R"({"op":"prefs.sync","domain":"d","user":"current","host":"any","set":{"k":)" +
               nestedArrays(50000) + "}}"),
         false},
        {"one level past the bound", frame(R"({"op":"hello","x":)" + nestedArrays(64) + "}"),
         false},
    };
    for (const fs::path& socket :
         {Daemon::clientSocketPath(root), Daemon::controlSocketPath(root)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(socket.filename().string() + ": " + c.what);
            int fd = connectTo(socket);
            sendRaw(fd, c.bytes);
            std::optional<std::string> reply;
            // Closing while bytes sent are still unread can reach this side as a connection error
            // instead of a plain end, so both count as closed.
            try {
                reply = platform::mac::readFrame(fd);
            } catch (const platform::mac::WireError&) {
                reply.reset();
            }
            if (c.closes) {
                EXPECT_FALSE(reply);
            } else {
                ASSERT_TRUE(reply);
                OrderedJson answer = OrderedJson::parse(*reply);
                EXPECT_FALSE(answer.value("ok", true));
                EXPECT_FALSE(answer.value("error", std::string()).empty());
                // The connection still serves.
                platform::mac::writeFrame(fd, socket == Daemon::controlSocketPath(root)
                                                  ? R"({"op":"status"})"
                                                  : R"({"op":"hello"})");
                // An answer to a second request on the same connection shows that the bad payload
                // was consumed whole, with none of it read as the next length.
                auto next = platform::mac::readFrame(fd);
                ASSERT_TRUE(next);
                EXPECT_TRUE(OrderedJson::parse(*next).value("ok", false));
            }
            ::close(fd);
        }
        // A frame cut short by a peer that goes away.
        int fd = connectTo(socket);
        sendRaw(fd, header(100) + "{\"op\":");
        ::close(fd);
    }
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(platform::mac::callChecked(*transport, {{"op", "hello"}}).value("ok", false));
}

TEST_F(DaemonTest, SMCWritesFromSomeoneNotRootAreRefused) {
    start(::getuid() + 1000);  // this test's user is not the Mac's root
    platform::mac::MacHardwareInstallation hardware(std::string(smc::kSMCServiceClass), transport);
    smc::SMCConnection connection;
    EXPECT_EQ(connection.read("CHTE").bytes, (std::vector<std::uint8_t>{0, 0, 0, 0}))
        << "reading is for everyone";
    try {
        connection.write("CHTE", std::vector<std::uint8_t>{1, 0, 0, 0});
        FAIL() << "the write must be refused";
    } catch (const smc::SMCError& e) {
        EXPECT_EQ(e.value(), smc::SMCError::Case(smc::SMCError::CallFailed{
                                 "CHTE", platform::iokit::kReturnNotPrivileged}));
    }
    EXPECT_FALSE(state()["switches"]["chargingInhibited"].get<bool>());
    OrderedJson hello = platform::mac::callChecked(*transport, {{"op", "hello"}});
    EXPECT_EQ(hello["peerUid"], ::getuid()) << "the daemon judges by the kernel's word";
}

TEST_F(DaemonTest, AnotherUserIsRefusedWritesAndTheControlSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    start(0);
    const uid_t nobody = 65534;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has a copy of the fixture but not of the daemon's thread, so it must leave by
    // _exit: unwinding into TearDown would remove the folder the parent's daemon is using. The
    // group is changed first, as setgid is no longer allowed once setuid has given up root.
    if (child == 0) {
        // Only async-safe-enough work from here: no gtest assertions in the child.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
        int code = 0;
        try {
            // A transport made after setuid, because the kernel records the peer's uid when a
            // connection is made; one inherited from the parent could still count as root.
            auto t =
                std::make_shared<platform::mac::SocketTransport>(Daemon::clientSocketPath(root));
            platform::mac::MacHardwareInstallation hardware(std::string(smc::kSMCServiceClass), t);
            smc::SMCConnection connection;
            try {
                connection.write("CHTE", std::vector<std::uint8_t>{1, 0, 0, 0});
                code |= 1;  // accepted: wrong
            } catch (const smc::SMCError&) {
            }
            bool controlled = false;
            try {
                int fd = platform::mac::connectUnixSocket(Daemon::controlSocketPath(root).string(),
                                                          std::chrono::milliseconds(2000));
                platform::mac::writeFrame(fd, R"({"op":"unplug"})");
                auto reply = platform::mac::readFrame(fd);
                controlled = reply && OrderedJson::parse(*reply).value("ok", false);
                ::close(fd);
            } catch (const tw::Error&) {
            }
            if (controlled) code |= 2;
        } catch (...) {
            code |= 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: write accepted, 2: control accepted, 4: failed, 10: setuid";
    OrderedJson s = state();
    EXPECT_FALSE(s["switches"]["chargingInhibited"].get<bool>());
    EXPECT_TRUE(s["power"]["cableConnected"].get<bool>());
}

// Connections come and go between the rounds of a client that sends its requests ahead of its
// replies: every request is answered once, in the order sent, and a connection that waited
// through it all is still served.
TEST_F(DaemonTest, ConnectionsComingAndGoingLoseNoReplyAndKeepEachOnesOrder) {
    start(::getuid());
    int idle = connectTo(Daemon::clientSocketPath(root));
    int busy = connectTo(Daemon::clientSocketPath(root));
    std::vector<int> kept;
    constexpr int kRequests = 120;
    for (int i = 0; i < kRequests; ++i) {
        // Unknown operations, so that each reply names its request.
        platform::mac::writeFrame(busy, OrderedJson{{"op", "probe-" + std::to_string(i)}}.dump());
        int other = connectTo(Daemon::clientSocketPath(root));
        platform::mac::writeFrame(other, OrderedJson{{"op", "hello"}}.dump());
        // Connections with i divisible by 3 are kept. The rest are closed, after reading the reply
        // when i is even and without reading it when i is odd: 0 is kept, 1 closed unread, 2
        // closed after its reply.
        if (i % 3 == 0) {
            kept.push_back(other);  // stays open, its reply unread
        } else {
            if (i % 2 == 0) {
                ASSERT_TRUE(platform::mac::readFrame(other));
            }
            ::close(other);  // sometimes before its reply was read
        }
        // Every tenth round the oldest kept connection goes, so that closings also hit connections
        // older than the newest. 40 are kept in all and 12 closed here, which leaves 28 for the
        // end.
        if (i % 10 == 9) {
            ::close(kept.front());
            kept.erase(kept.begin());
        }
    }
    // The 120 replies have been waiting unread until now; a reply lost, doubled or out of place
    // shows as a number that does not match i.
    for (int i = 0; i < kRequests; ++i) {
        auto reply = platform::mac::readFrame(busy);
        ASSERT_TRUE(reply) << "reply " << i << " is missing";
        EXPECT_EQ(OrderedJson::parse(*reply).value("error", ""),
                  "Unknown operation probe-" + std::to_string(i));
    }
    platform::mac::writeFrame(idle, OrderedJson{{"op", "hello"}}.dump());
    auto hello = platform::mac::readFrame(idle);
    ASSERT_TRUE(hello);
    EXPECT_TRUE(OrderedJson::parse(*hello).value("ok", false));
    for (int fd : kept) ::close(fd);
    ::close(idle);
    ::close(busy);
}

TEST_F(DaemonTest, SubscribersHearPowerSourceChanges) {
    start(::getuid());
    platform::notify::MacNotifyCenter notify(transport);
    std::mutex mutex;
    std::condition_variable changed;
    int heard = 0;
    auto registration = notify.registerHandler("com.apple.system.powersources.source", [&] {
        std::lock_guard lock(mutex);
        ++heard;
        changed.notify_all();
    });
    ASSERT_EQ(registration.status, 0u);
    EXPECT_TRUE(control({{"op", "unplug"}}).value("ok", false));
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so a notification that came early is not
    // missed.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard == 1; }));
}

TEST_F(DaemonTest, TheMacKeepsItsStateAcrossARestartButNotItsSwitches) {
    start(::getuid());
    platform::mac::MacHardwareInstallation hardware(std::string(smc::kSMCServiceClass), transport);
    smc::SMCConnection connection;
    connection.write("CHTE", std::vector<std::uint8_t>{1, 0, 0, 0});
    control({{"op", "level"}, {"percent", 37}});
    control({{"op", "unplug"}});
    control({{"op", "macos-limit"}, {"enabled", true}, {"limit", 75}});
    control({{"op", "lid"}, {"closed", true}});
    control({{"op", "screen"}, {"locked", true}});
    EXPECT_TRUE(state()["screenLocked"].get<bool>());
    restart();
    OrderedJson s = state();
    EXPECT_EQ(s["battery"]["percent"], 37);
    EXPECT_FALSE(s["power"]["cableConnected"].get<bool>());
    EXPECT_TRUE(s["lidClosed"].get<bool>());
    EXPECT_FALSE(s["screenLocked"].get<bool>()) << "a restarted Mac starts unlocked";
    EXPECT_EQ(s["macOSLimit"], (OrderedJson{{"enabled", true}, {"limit", 75}}));
    EXPECT_FALSE(s["switches"]["chargingInhibited"].get<bool>()) << "the SMC starts over";
}

// A damaged state is no reason not to start: the profile's battery it is, the log says which file
// and what is wrong, and the damaged file is kept for whoever wants to repair it.
TEST_F(DaemonTest, ADamagedSavedStateIsReportedAndKeptAndTheMacStartsAfresh) {
    struct Case {
        std::string what;
        std::string text;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"cut short", "{\"profile\": \"apple-silicon\", \"battery\": [\"garbage", "it is not JSON"},
        {"nested 50,000 deep",
         "{\"profile\": \"apple-silicon\", \"pmset\": " + nestedArrays(50000) + "}",
         "it nests more than 64 levels deep"},
        {"profile of the wrong type", "{\"profile\": 1}", "the key \"profile\" is not a string"},
        {"not an object", "[]", "it is not a JSON object"},
    };
    start(::getuid());
    control({{"op", "level"}, {"percent", 37}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        daemon->stop();
        thread.join();
        daemon.reset();
        const fs::path file = Daemon::stateFilePath(root);
        // The file is replaced only after the daemon has ended, which could otherwise save over
        // it. The temporary stream closes at once, so the text is complete when launch reads it.
        std::ofstream(file) << c.text;
        platform::log::Capture log;
        launch(::getuid());
        EXPECT_EQ(state()["battery"]["percent"], 64);
        EXPECT_TRUE(
            log.contains("The saved state " + file.string() + " is damaged (" + c.problem + ")"));
        std::ifstream kept(file.string() + ".damaged");
        EXPECT_EQ(
            std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
            c.text);
    }
}

// A Mac's clock runs on while the Mac is off: started again, it takes its date up where it
// stopped, however far it ran ahead of this machine's date, and a date moved back stays moved.
TEST_F(DaemonTest, ARestartedMacTakesItsDateUpWhereItStopped) {
    start(::getuid());
    const double threeDays = 3 * 86400.0;
    control({{"op", "advance"}, {"seconds", threeDays}});
    const Date ahead = macDate();
    EXPECT_GT(secondsBetween(std::chrono::system_clock::now(), ahead), threeDays - 60);
    restart();
    const Date resumed = macDate();
    EXPECT_GE(resumed, ahead) << "never earlier than where it stopped";
    EXPECT_LT(secondsBetween(ahead, resumed), 30) << "moved on by the real time it was off";

    control({{"op", "date"}, {"seconds", -86400.0}});
    const Date movedBack = macDate();
    EXPECT_LT(movedBack, resumed);
    restart();
    EXPECT_GE(macDate(), movedBack);
    EXPECT_LT(secondsBetween(movedBack, macDate()), 30) << "the move outlives the restart";
}

// What a saved clock gives the next start: the date it stopped at plus the real time since, more
// for a daemon that was killed (it may have run on at its speed past its last save), and nothing
// added when this machine's date went back meanwhile.
TEST_F(DaemonTest, TheSavedClockIsTakenUpNeverEarlierThanItStopped) {
    struct Case {
        std::string what;
        double savedAgo;  // this machine's seconds since the save (negative: its clock went back)
        bool stopped;
        double speed;
        double least;  // the Mac's date after the start, at least, past the saved date
        double most;
    };
    const double hour = 3600;
    // In seconds, the windows are 3600 to 3630, 4249 to 4290, 0 to 30 and 3589 to 3630. The second
    // is the hour plus 11 * 60 = 660 for the time it may have run on at 60x: 660 + 3600 - 11 =
    // 4249 at least. At speed 0 the last row gets no such addition. The 30 in each upper bound
    // leaves room for the time the start takes.
    const std::vector<Case> cases = {
        {"stopped an hour ago", hour, true, 60, hour, hour + 30},
        {"killed an hour ago at 60x", hour, false, 60, 11 * 60 + hour - 11, 11 * 60 + hour + 30},
        {"stopped, and this machine's clock went back", -hour, true, 60, 0, 30},
        {"killed under manual time", hour, false, 0, hour - 11, hour + 30},
    };
    start(::getuid());
    // Five days ahead puts the saved date far outside what this machine's clock reads, so a start
    // that ignored it would miss all the windows.
    const double saved = secondsSinceReferenceDate(std::chrono::system_clock::now()) + 5 * 86400.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        daemon->stop();
        thread.join();
        daemon.reset();
        // Taken anew for each row, just before the file is written, so that the time spent on
        // earlier rows does not count. A savedAgo of -3600 puts the save an hour into the future.
        const double savedAt =
            secondsSinceReferenceDate(std::chrono::system_clock::now()) - c.savedAgo;
        std::ofstream(Daemon::stateFilePath(root)) << OrderedJson{
            {"profile", "apple-silicon"},
            {"clock",
             {{"date", saved},
              {"savedAt", savedAt},
              {"speed", c.speed},
              {"stopped", c.stopped}}}}.dump();
        launch(::getuid());
        const double past = secondsBetween(dateFromReferenceSeconds(saved), macDate());
        EXPECT_GE(past, c.least);
        EXPECT_LT(past, c.most);
    }
}

TEST_F(DaemonTest, StopEndsTheLoopAndRemovesTheSockets) {
    start(::getuid());
    EXPECT_TRUE(control({{"op", "stop"}}).value("ok", false));
    // The join returns only if the request alone ended the loop, since nothing here has called
    // stop on the daemon. It also makes the checks for the sockets wait until run() is over.
    thread.join();
    EXPECT_FALSE(fs::exists(Daemon::clientSocketPath(root)));
    EXPECT_FALSE(fs::exists(Daemon::controlSocketPath(root)));
    EXPECT_THROW(transport->call({{"op", "hello"}}), platform::mac::TransportError);
}

}  // namespace
}  // namespace tw::macsim
